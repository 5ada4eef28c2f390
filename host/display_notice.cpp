#include "host/display_notice.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace sondrel {
namespace {

constexpr int kPaddingPixels = 6;
constexpr int kMarginPixels = 8;
constexpr int kCornerPixels = 4;
constexpr int kSlackPixels = 2;
constexpr int kBackgroundAlpha = 170;

}  // namespace

DisplayNotice::DisplayNotice(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("DisplayNotice"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  QFont bold = font();
  bold.setBold(true);
  setFont(bold);
  hideTimer_.setSingleShot(true);
  QObject::connect(&hideTimer_, &QTimer::timeout, this, [this] { Clear(); });
  window->installEventFilter(this);
  hide();
}

void DisplayNotice::Show(const QString& text, Place place, int ms) {
  text_ = text;
  place_ = place;
  // Screen readers, and a player's tests, read the line from here.
  setAccessibleName(text);
  hideTimer_.stop();
  if (ms > 0) hideTimer_.start(ms);
  // Shown first: the font is settled once the widget is polished.
  show();
  Fit();
  raise();
  update();
}

void DisplayNotice::Clear() {
  hideTimer_.stop();
  text_.clear();
  setAccessibleName(QString());
  hide();
}

void DisplayNotice::Fit() {
  const QWidget* window = parentWidget();
  if (window == nullptr) return;
  const QFontMetrics metrics(font());
  const int room = std::max(window->width() - 2 * kMarginPixels, 1);
  // A pixel or two over the advance, so that rounding never elides a line
  // that fits.
  const int width =
      std::min(metrics.horizontalAdvance(text_) + 2 * kPaddingPixels + kSlackPixels, room);
  const int height = std::min(metrics.height() + 2 * kPaddingPixels, std::max(window->height(), 1));
  const int x = (window->width() - width) / 2;
  const int y = place_ == Place::kMiddle ? (window->height() - height) / 2
                                         : std::max(window->height() - height - kMarginPixels, 0);
  setGeometry(x, y, width, height);
}

bool DisplayNotice::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) Fit();
    // A surface made later (the presenter's) must not cover the line.
    if (event->type() == QEvent::ChildAdded && isVisible()) {
      QTimer::singleShot(0, this, [this] { raise(); });
    }
  }
  return QWidget::eventFilter(watched, event);
}

void DisplayNotice::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, kBackgroundAlpha));
  painter.drawRoundedRect(rect(), kCornerPixels, kCornerPixels);
  painter.setPen(Qt::white);
  const QRect inside = rect().adjusted(kPaddingPixels, 0, -kPaddingPixels, 0);
  painter.drawText(inside, Qt::AlignCenter,
                   QFontMetrics(font()).elidedText(text_, Qt::ElideMiddle, inside.width()));
}

}  // namespace sondrel
