// A private PulseAudio server for the capture tests: a null output whose
// monitor is the default source, in a runtime folder and home of its own, so
// that nothing of the machine's sound (or its absence) leaks in. The server
// is stopped when the object goes, also when a test fails half-way.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <chrono>
#include <string>

#include "platform/tests/temp_folder.h"
#include "player/capture_sources.h"

namespace sondrel::player::testing {

class SoundServer {
 public:
  // How long the server may take to answer once started, milliseconds.
  static constexpr int kStartTimeoutMs = 10000;
  static constexpr int kStopTimeoutMs = 5000;

  // Points this process's sound server clients at the private server (make
  // it before anything here connects, or starts a thread that may).
  SoundServer() : folder_("sondrel-sound") {
    ::mkdir(Runtime().c_str(), 0700);
    ::mkdir(Home().c_str(), 0700);
    ::setenv("PULSE_SERVER", Address().c_str(), 1);
    ::setenv("PULSE_COOKIE", Cookie().c_str(), 1);
  }
  ~SoundServer() { Stop(); }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Whether the programs the tests need are installed; `missing` names the
  // first that is not.
  static bool Installed(std::string* missing) {
    for (const char* program : {"pulseaudio", "paplay"}) {
      if (QStandardPaths::findExecutable(program).isEmpty()) {
        *missing = std::string(program) + " is not installed (scripts/setup installs it)";
        return false;
      }
    }
    return true;
  }

  // The environment for a program the test starts, pointing it at the server.
  QProcessEnvironment ClientEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PULSE_SERVER", QString::fromStdString(Address()));
    environment.insert("PULSE_COOKIE", QString::fromStdString(Cookie()));
    return environment;
  }

  // Starts the server and waits, at most kStartTimeoutMs, until it lists its
  // sources. False with `why` when it did not come up.
  bool Start(std::string* why) {
    Stop();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(Runtime()));
    environment.insert("HOME", QString::fromStdString(Home()));
    environment.remove("PULSE_SERVER");
    server_.setProcessEnvironment(environment);
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "-L", "module-null-sink", "-L", "module-native-protocol-unix"});
    if (!server_.waitForStarted(kStartTimeoutMs)) {
      *why = "pulseaudio did not start: " + server_.errorString().toStdString();
      return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (server_.state() != QProcess::Running) {
        *why = "pulseaudio stopped at once: " + server_.readAll().toStdString();
        return false;
      }
      std::string error;
      if (!ListCaptureSources(&error).empty()) return true;
      QThread::msleep(50);
    }
    *why = "pulseaudio did not answer within " + std::to_string(kStartTimeoutMs) +
           " ms: " + server_.readAll().toStdString();
    Stop();
    return false;
  }

  // Ends the server at once (SIGKILL: gone without a goodbye, as a crash).
  void Kill() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.kill();
    server_.waitForFinished(kStopTimeoutMs);
  }
  // Ends the server politely, then for sure.
  void Stop() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    if (!server_.waitForFinished(kStopTimeoutMs)) Kill();
  }

  std::string Folder() const { return folder_.Path() + "/"; }

 private:
  std::string Runtime() const { return folder_.Path() + "/run"; }
  std::string Home() const { return folder_.Path() + "/home"; }
  std::string Address() const { return "unix:" + Runtime() + "/pulse/native"; }
  std::string Cookie() const { return Home() + "/.config/pulse/cookie"; }
  sondrel::testing::TempFolder folder_;
  QProcess server_;
};

}  // namespace sondrel::player::testing
