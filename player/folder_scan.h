// The playlist's files from what the user opened: folders are expanded on a
// thread of the scan's own, so that a folder as large as "/" never holds up
// the window, which keeps painting and answering and shows how far it got.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sondrel::player {

// Every playable file under `paths`, in order: files as given, folders
// expanded recursively in name order, a folder's files before its
// subfolders. Only regular files are taken from a folder (pipes, devices and
// sockets are left out), and folders reached through a symbolic link are not
// entered, so a link that loops back ends nothing. Paths given that do not
// exist are kept (the player reports them when it comes to them).
// `stop`, when given, is polled between entries: once true, what was found
// so far is returned. `found`, when given, counts the files as they are found.
std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths,
                                     const std::atomic<bool>* stop = nullptr,
                                     std::atomic<size_t>* found = nullptr);

// One worker thread that runs ExpandPaths for the latest request. The owner
// (the UI thread) calls every member; `done` is called on the scan's thread
// and must only hand the result over (a queued call).
class FolderScan {
 public:
  // The files of request `serial`, complete. A request that was superseded
  // or cancelled is never reported.
  using Done = std::function<void(uint64_t serial, std::vector<std::string> files)>;

  explicit FolderScan(Done done);
  // Cancels the scan under way and waits for the thread, which is at most
  // one folder listing away from noticing.
  ~FolderScan();
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

  // Expands `paths`, in place of any scan still under way. Returns the
  // request's serial, which its report carries.
  uint64_t Start(std::vector<std::string> paths);
  // Stops the scan under way without a report; the latest serial moves on,
  // so that a report already handed over can be told stale.
  void Cancel();
  // The serial of the latest request (or cancel): a report with another one
  // is stale.
  uint64_t Serial() const { return serial_.load(); }
  // Files found so far by the scan under way.
  size_t Found() const { return found_.load(); }

 private:
  void Run();

  Done done_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<std::string> paths_;  // under lock_: the request not yet taken
  bool pending_ = false;            // under lock_
  bool quit_ = false;               // under lock_
  std::atomic<uint64_t> serial_{0};
  std::atomic<bool> stop_{false};  // the scan under way is superseded
  std::atomic<size_t> found_{0};
  std::thread worker_;
};

}  // namespace sondrel::player
