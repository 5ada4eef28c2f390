// Another program's window, for the screensaver tests: a plain black X window
// on DISPLAY that says its id on stdout ("window ID", decimal) and then obeys
// one command a line on stdin, answering each with one line:
//   size W H    resizes it                             -> "sized"
//   grab FILE   saves it as the X server shows it, the
//               windows inside it included, as a PNG   -> "grabbed" or "cannot grab"
//   destroy     destroys the X window                  -> "destroyed"
// The end of stdin ends the helper.
#include <unistd.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPixmap>
#include <QRasterWindow>
#include <QScreen>
#include <QSocketNotifier>

#include <cstdio>

namespace {

class BlackWindow final : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(QPoint(), size()), Qt::black);
  }
};

constexpr int kFirstWidth = 320;
constexpr int kFirstHeight = 240;

void Answer(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void Obey(BlackWindow& window, const QByteArray& line) {
  const QList<QByteArray> words = line.trimmed().split(' ');
  if (words.size() == 3 && words[0] == "size") {
    window.resize(words[1].toInt(), words[2].toInt());
    Answer("sized");
  } else if (words.size() == 2 && words[0] == "grab") {
    const QPixmap pixmap = window.screen()->grabWindow(window.winId());
    Answer(!pixmap.isNull() && pixmap.toImage().save(QString::fromLocal8Bit(words[1]), "PNG")
               ? "grabbed"
               : "cannot grab");
  } else if (words.size() == 1 && words[0] == "destroy") {
    window.destroy();
    Answer("destroyed");
  } else {
    Answer("unknown command");
  }
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  BlackWindow window;
  window.resize(kFirstWidth, kFirstHeight);
  window.show();
  std::printf("window %llu\n", static_cast<unsigned long long>(window.winId()));
  std::fflush(stdout);

  QByteArray pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      QGuiApplication::exit(0);
      return;
    }
    pending.append(buffer, got);
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      Obey(window, pending.left(end));
      pending.remove(0, end + 1);
    }
  });
  return application.exec();
}
