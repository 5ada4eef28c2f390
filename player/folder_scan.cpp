#include "player/folder_scan.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <iterator>
#include <utility>

#include "feed/audio_file.h"

namespace sondrel::player {
namespace {

bool IsPlayable(const QFileInfo& file) {
  const QString suffix = file.suffix().toLower();
  return std::any_of(std::begin(kAudioFileExtensions), std::end(kAudioFileExtensions),
                     [&](const char* extension) { return suffix == QLatin1String(extension); });
}

bool Stopped(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

void AddFolder(const QString& folder, const std::atomic<bool>* stop, std::atomic<size_t>* found,
               std::vector<std::string>* out) {
  if (Stopped(stop)) return;
  // Without QDir::System, pipes, sockets, devices and broken links are not
  // listed.
  const QFileInfoList entries =
      QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable,
                                 QDir::Name | QDir::IgnoreCase | QDir::DirsLast);
  for (const QFileInfo& entry : entries) {
    if (Stopped(stop)) return;
    if (entry.isDir()) {
      if (!entry.isSymLink()) AddFolder(entry.filePath(), stop, found, out);
    } else if (entry.isFile() && IsPlayable(entry)) {
      out->push_back(entry.absoluteFilePath().toStdString());
      if (found != nullptr) found->fetch_add(1, std::memory_order_relaxed);
    }
  }
}

}  // namespace

std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths,
                                     const std::atomic<bool>* stop, std::atomic<size_t>* found) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    if (Stopped(stop)) break;
    const QFileInfo info(QString::fromStdString(path));
    if (info.isDir()) {
      AddFolder(info.absoluteFilePath(), stop, found, &files);
    } else {
      files.push_back(info.exists() ? info.absoluteFilePath().toStdString() : path);
      if (found != nullptr) found->fetch_add(1, std::memory_order_relaxed);
    }
  }
  return files;
}

FolderScan::FolderScan(Done done) : done_(std::move(done)), worker_([this] { Run(); }) {}

FolderScan::~FolderScan() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
    stop_.store(true);
  }
  wake_.notify_all();
  worker_.join();
}

uint64_t FolderScan::Start(std::vector<std::string> paths) {
  uint64_t serial = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    paths_ = std::move(paths);
    pending_ = true;
    serial = serial_.fetch_add(1) + 1;
    stop_.store(true);
    found_.store(0);
  }
  wake_.notify_all();
  return serial;
}

void FolderScan::Cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  pending_ = false;
  paths_.clear();
  serial_.fetch_add(1);
  stop_.store(true);
}

void FolderScan::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return quit_ || pending_; });
    if (quit_) return;
    std::vector<std::string> paths = std::move(paths_);
    const uint64_t serial = serial_.load();
    pending_ = false;
    stop_.store(false);
    found_.store(0);
    hold.unlock();
    std::vector<std::string> files = ExpandPaths(paths, &stop_, &found_);
    // Superseded or cancelled on the way: the newer request (if any) is
    // waiting, and this one is never reported.
    if (!stop_.load()) done_(serial, std::move(files));
    hold.lock();
  }
}

}  // namespace sondrel::player
