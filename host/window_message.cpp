/*
 * Delivers window messages to Qt objects as WindowMessageEvent and keeps each widget's window
 * class name as a dynamic property. Posted messages go on the heap and Qt takes them over. Sent
 * messages live on the stack, so the handler's SetResult can be read back.
 */
#include "host/window_message.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWidget>

namespace sondrel {
namespace {

constexpr char kClassNameProperty[] = "sondrelWindowClass";

}  // namespace

void PostWidgetMessage(QObject* receiver, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (receiver == nullptr) return;
  QCoreApplication::postEvent(receiver, new WindowMessageEvent(message, wParam, lParam));
}

intptr_t SendWidgetMessage(QObject* receiver, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (receiver == nullptr) return 0;
  // sendEvent returns only after the handler has run, so Result() holds whatever it set, or 0 when
  // nothing set it.
  WindowMessageEvent event(message, wParam, lParam);
  QCoreApplication::sendEvent(receiver, &event);
  return event.Result();
}

void SetWindowClassName(QWidget* widget, const QString& className) {
  if (widget != nullptr) widget->setProperty(kClassNameProperty, className);
}

QString WindowClassName(const QWidget* widget) {
  return widget != nullptr ? widget->property(kClassNameProperty).toString() : QString();
}

}  // namespace sondrel
