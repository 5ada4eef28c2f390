// A private session bus for the tests that talk to media players: a
// dbus-daemon of the test's own on a socket in a temporary folder, so that
// nothing of the machine's desktop leaks in. The daemon is stopped when the
// object goes, also when a test fails half-way.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <atomic>
#include <string>

#include "platform/tests/temp_folder.h"

namespace sondrel::player::testing {

class SessionBus {
 public:
  // How long the daemon may take to say its address, milliseconds.
  static constexpr int kStartTimeoutMs = 10000;
  static constexpr int kStopTimeoutMs = 5000;

  SessionBus() : folder_("sondrel-bus") {}
  ~SessionBus() { Stop(); }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Whether dbus-daemon is installed; `missing` says what to do otherwise.
  static bool Installed(std::string* missing) {
    if (!QStandardPaths::findExecutable("dbus-daemon").isEmpty()) return true;
    *missing = "dbus-daemon is not installed (scripts/setup installs it)";
    return false;
  }

  // Starts the daemon and waits, at most kStartTimeoutMs, for its address.
  // False with `why` when it did not come up.
  bool Start(std::string* why) {
    Stop();
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start("dbus-daemon",
                  {"--session", "--nofork", "--print-address=1",
                   QString::fromStdString("--address=unix:path=" + folder_.Path() + "/bus")});
    if (!daemon_.waitForStarted(kStartTimeoutMs)) {
      *why = "dbus-daemon did not start: " + daemon_.errorString().toStdString();
      return false;
    }
    QByteArray line;
    while (!line.contains('\n')) {
      if (!daemon_.waitForReadyRead(kStartTimeoutMs)) {
        *why = "dbus-daemon did not say its address within " + std::to_string(kStartTimeoutMs) +
               " ms: " + daemon_.readAllStandardError().toStdString();
        Stop();
        return false;
      }
      line += daemon_.readAllStandardOutput();
    }
    address_ = QString::fromUtf8(line.left(line.indexOf('\n')).trimmed());
    return true;
  }

  // Ends the daemon politely, then for sure; connections made by Connect
  // are closed first.
  void Stop() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    names_.clear();
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.terminate();
    if (!daemon_.waitForFinished(kStopTimeoutMs)) {
      daemon_.kill();
      daemon_.waitForFinished(kStopTimeoutMs);
    }
  }

  // The address, for a program the test starts (DBUS_SESSION_BUS_ADDRESS).
  const QString& Address() const { return address_; }

  // A new connection to the bus, with a unique name of its own: one for the
  // code under test, one for each player the test plays.
  QDBusConnection Connect() {
    static std::atomic<int> count{0};
    const QString name = QStringLiteral("sondrel-test-bus-%1").arg(++count);
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  sondrel::testing::TempFolder folder_;
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

}  // namespace sondrel::player::testing
