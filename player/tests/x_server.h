// An X server of the test's own (Xvfb on a free display number), for tests
// that need a layout the shared one does not have, such as two screens. The
// server is stopped when the object goes, also when a test fails half-way.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <string>

namespace sondrel::player::testing {

class XServer {
 public:
  // How long the server may take to say its display number, milliseconds.
  static constexpr int kStartTimeoutMs = 10000;
  static constexpr int kStopTimeoutMs = 5000;

  XServer() = default;
  ~XServer() { Stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  static bool Installed(std::string* missing) {
    if (!QStandardPaths::findExecutable("Xvfb").isEmpty()) return true;
    *missing = "Xvfb is not installed (scripts/setup installs it)";
    return false;
  }

  // Starts Xvfb with one X screen per entry of `screens` ("640x480x24") and
  // waits, at most kStartTimeoutMs, for its display number. False with `why`
  // when it did not come up.
  bool Start(const QStringList& screens, std::string* why) {
    Stop();
    QStringList arguments{"-displayfd", "1", "-nolisten", "tcp"};
    for (int i = 0; i < screens.size(); ++i)
      arguments << "-screen" << QString::number(i) << screens[i];
    server_.start("Xvfb", arguments);
    if (!server_.waitForStarted(kStartTimeoutMs)) {
      *why = "Xvfb did not start: " + server_.errorString().toStdString();
      return false;
    }
    QByteArray line;
    while (!line.contains('\n')) {
      if (!server_.waitForReadyRead(kStartTimeoutMs)) {
        *why = "Xvfb did not say its display within " + std::to_string(kStartTimeoutMs) +
               " ms: " + server_.readAllStandardError().toStdString();
        Stop();
        return false;
      }
      line += server_.readAllStandardOutput();
    }
    display_ = QStringLiteral(":") + QString::fromLatin1(line.left(line.indexOf('\n')).trimmed());
    return true;
  }

  void Stop() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    if (!server_.waitForFinished(kStopTimeoutMs)) {
      server_.kill();
      server_.waitForFinished(kStopTimeoutMs);
    }
  }

  // ":N", for DISPLAY.
  const QString& Display() const { return display_; }

 private:
  QProcess server_;
  QString display_;
};

// The share of the pixels of `part` of `image` (all of it when omitted)
// whose brightest channel exceeds 24; 0 for an empty part.
inline double LitShare(const QImage& image, const QRect& part) {
  const QRect area = part & image.rect();
  if (area.isEmpty()) return 0.0;
  int64_t lit = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 24) ++lit;
    }
  }
  return static_cast<double>(lit) / (static_cast<double>(area.width()) * area.height());
}
inline double LitShare(const QImage& image) { return LitShare(image, image.rect()); }

}  // namespace sondrel::player::testing
