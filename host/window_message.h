// Window messages on Qt: one event type carries every registered window
// message (and the control's own numbered messages) to a widget, posted from
// any thread or sent with a result on the widget's thread; and the window
// class name, a widget property that the window service looks up.
//
// This lives in libsondrel-host.so, which a player and the display module
// share in one process, so the event type and the class-name property are the
// same for both.
#pragma once

#include <QEvent>
#include <QString>

#include <cstdint>

class QObject;
class QWidget;

namespace sondrel {

// The event type of every window message, fixed for all builds (a number
// below the range that QEvent::registerEventType hands out from the top).
inline constexpr QEvent::Type kWindowMessageEvent =
    static_cast<QEvent::Type>(QEvent::User + 0x4B56);

// A window message: its number (a registered message from 0xC000, or a
// message of the receiver's own such as 1124), its two parameters, and the
// result the handler sets when the message is sent.
class WindowMessageEvent final : public QEvent {
 public:
  WindowMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam)
      : QEvent(kWindowMessageEvent), message_(message), wParam_(wParam), lParam_(lParam) {}

  uint32_t Message() const { return message_; }
  uintptr_t WParam() const { return wParam_; }
  intptr_t LParam() const { return lParam_; }
  intptr_t Result() const { return result_; }
  void SetResult(intptr_t result) { result_ = result; }

 private:
  uint32_t message_;
  uintptr_t wParam_;
  intptr_t lParam_;
  intptr_t result_ = 0;
};

// Queues the message for `receiver`'s thread. Any thread; `receiver` must
// stay alive during the call. Nothing happens for a null receiver.
void PostWidgetMessage(QObject* receiver, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Delivers the message now and returns the handler's result (0 when the
// receiver does not handle it or is null). The receiver's thread only.
intptr_t SendWidgetMessage(QObject* receiver, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The window class name of `widget` ("KXFrame", "Internet Explorer_Server",
// "RAVevUdared"); empty when none was given. The widget's thread only.
void SetWindowClassName(QWidget* widget, const QString& className);
QString WindowClassName(const QWidget* widget);

}  // namespace sondrel
