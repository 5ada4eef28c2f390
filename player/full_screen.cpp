#include "player/full_screen.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/display_settings.h"
#include "platform/registry.h"

namespace sondrel::player {
namespace {

constexpr char kFullScreenValue[] = "Full Screen Screen";               // its name
constexpr char kFullScreenNumberValue[] = "Full Screen Screen Number";  // its place in the list

}  // namespace

QScreen* ScreenAt(int index) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  return index >= 0 && index < screens.size() ? screens[index] : nullptr;
}

QString ScreenCaption(int index) {
  const QScreen* screen = ScreenAt(index);
  if (screen == nullptr) return {};
  return QStringLiteral("%1: %2 (%3×%4)")
      .arg(index)
      .arg(screen->name())
      .arg(screen->geometry().width())
      .arg(screen->geometry().height());
}

int StoredFullScreenScreen() {
  RegistryKey key;
  RegistryValue name;
  RegistryValue number;
  if (key.Open(HKEY_CURRENT_USER, DisplaySettings::kPlayerKey) != ERROR_SUCCESS ||
      key.GetValue(kFullScreenValue, &name) != ERROR_SUCCESS || name.type != REG_SZ) {
    return -1;
  }
  std::string text(name.data.begin(), name.data.end());
  const QString wanted = QString::fromStdString(text.substr(0, text.find('\0')));
  // Its number while the screen there has its name (names repeat on some
  // servers), else the first screen of that name.
  uint32_t index = 0;
  if (key.GetValue(kFullScreenNumberValue, &number) == ERROR_SUCCESS && number.type == REG_DWORD &&
      number.data.size() == sizeof(index)) {
    std::memcpy(&index, number.data.data(), sizeof(index));
    const QScreen* there = ScreenAt(static_cast<int>(std::min<uint32_t>(index, INT32_MAX)));
    if (there != nullptr && there->name() == wanted) return static_cast<int>(index);
  }
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (int i = 0; i < screens.size(); ++i) {
    if (screens[i]->name() == wanted) return i;
  }
  return -1;
}

bool StoreFullScreenScreen(const QScreen* screen) {
  const int index =
      static_cast<int>(QGuiApplication::screens().indexOf(const_cast<QScreen*>(screen)));
  if (index < 0) return false;
  RegistryKey key;
  if (key.Create(HKEY_CURRENT_USER, DisplaySettings::kPlayerKey) != ERROR_SUCCESS) return false;
  return key.SetString(kFullScreenValue, screen->name().toStdString()) == ERROR_SUCCESS &&
         key.SetDword(kFullScreenNumberValue, static_cast<uint32_t>(index)) == ERROR_SUCCESS;
}

void MoveToScreen(QWidget* window, QScreen* target) {
  QWindow* handle = window->windowHandle();
  if (handle == nullptr || target == nullptr) {
    window->setScreen(target);
    return;
  }
  const QScreen* current = handle->screen();
  if (current != nullptr && current != target && !current->virtualSiblings().contains(target))
    window->hide();
  handle->setScreen(target);
}

CursorHider::CursorHider(QWidget* window)
    : QObject(window), window_(window), timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  timer_->setInterval(kHideCursorMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    if (!armed_ || window_ == nullptr) return;
    window_->setCursor(Qt::BlankCursor);
    hidden_ = true;
  });
  qApp->installEventFilter(this);
}

CursorHider::~CursorHider() { qApp->removeEventFilter(this); }

void CursorHider::Arm(bool on) {
  armed_ = on;
  Show();
  if (on)
    timer_->start();
  else
    timer_->stop();
}

void CursorHider::Show() {
  if (hidden_ && window_ != nullptr) window_->unsetCursor();
  hidden_ = false;
}

bool CursorHider::eventFilter(QObject* watched, QEvent* event) {
  if (armed_ && event->type() == QEvent::MouseMove && watched->isWidgetType() &&
      window_ != nullptr && static_cast<QWidget*>(watched)->window() == window_) {
    Show();
    timer_->start();
  }
  return false;
}

}  // namespace sondrel::player
