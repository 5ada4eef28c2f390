// Full screen on a chosen monitor: the screens as the menu lists them, the
// screen kept for the next time ("Full Screen Screen" and "Full Screen Screen
// Number" under the player's key: the name finds the screen again when
// monitors come and go, the number tells screens of one name apart), and the
// pointer hidden while it rests over the window.
//
// UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QScreen;
class QTimer;
class QWidget;

namespace sondrel::player {

// How long the pointer may rest in full screen before it is hidden.
inline constexpr int kHideCursorMs = 2000;

// The menu's caption of screen `index` of Qt's list: "2: HDMI-1 (1920×1080)".
QString ScreenCaption(int index);
// Screen `index` of Qt's list, or null when there is no such screen.
QScreen* ScreenAt(int index);
// The index of the stored screen among today's screens; -1 when none is
// stored or it is not connected now.
int StoredFullScreenScreen();
// Stores `screen`'s name; false when the registry refuses.
bool StoreFullScreenScreen(const QScreen* screen);
// Puts the top-level `window` on `target`. A screen of another X screen (not
// a virtual sibling of the one it is on) takes a new native window, which Qt
// leaves hidden for a widget that was shown: such a window is hidden first,
// and the caller shows it again there.
void MoveToScreen(QWidget* window, QScreen* target);

// Hides the pointer over `window` (and its children) after kHideCursorMs
// without motion while armed; any motion over it shows it again.
class CursorHider final : public QObject {
 public:
  explicit CursorHider(QWidget* window);
  ~CursorHider() override;

  // On: the pointer hides once it rests. Off: shown at once, for good.
  void Arm(bool on);
  bool Hidden() const { return hidden_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Show();

  QPointer<QWidget> window_;
  QTimer* timer_;
  bool armed_ = false;
  bool hidden_ = false;
};

}  // namespace sondrel::player
