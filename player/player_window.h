// The player's frame window ("KXFrame"): the display control filling the
// window above a slim transport bar, the playlist, the context menu that
// joins the player's items and the control's, full screen, keys, drag and
// drop, and the answers to the engine's window messages.
//
// Everything here runs on the UI thread; the Playback's threads reach it only
// through queued calls.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "feed/player_link.h"
#include "host/control_interfaces.h"
#include "host/menu_builder.h"
#include "platform/com.h"
#include "player/automation.h"
#include "player/capture_sources.h"
#include "player/folder_scan.h"
#include "player/playback.h"

class QDBusConnection;
class QLabel;
class QSlider;
class QTimer;
class QToolButton;

namespace sondrel::player {

class DisplayArea;
class CursorHider;
class MprisService;
class MprisWatcher;

struct WindowOptions {
  bool sound = true;  // false: silent pacing throughout
};

class PlayerWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // `link` must be open and outlive the window.
  PlayerWindow(PlayerLink* link, const WindowOptions& options);
  ~PlayerWindow() override;

  // Finds and activates the display control in the central widget. False
  // (and the message shown in the window and on stderr) when it cannot.
  bool CreateDisplay();
  // The control, or null without a display.
  IInPlaceDisplay* Control() const { return control_.Get(); }

  // Plays files and folders (folders expanded in name order, see
  // ExpandPaths) in place of the playlist. The folders are scanned on a
  // thread of their own, with the count found so far in the status line;
  // what plays goes on until the list is complete. A later OpenPaths, the
  // test signal, listening to the system or closing the window stops the
  // scan, and only the latest request is played.
  void OpenPaths(const std::vector<std::string>& paths);
  // Whether a folder scan is under way.
  bool Scanning() const;
  void PlayTestSignal();
  void ListenToSystem();

  // The control's menu through `menu` (message 100); false without a display.
  bool BuildControlMenu(MenuBuilder* menu);
  // Carries out a chosen control item (message 101).
  void RunControlCommand(const MenuSelection& selection);

  // The message shown in the status line.
  QString StatusText() const;
  // Restores the size and position stored at the last close.
  void RestorePlacement();

  // The playback, for tests.
  Playback& Sound() { return *playback_; }
  const std::shared_ptr<AutomationState>& Automation() const { return automation_; }

  void ShowContextMenu(QPoint screenPosition);
  void ToggleFullScreen();
  // Full screen on screen `index` of Qt's list, kept for the next time; one
  // that is not there (-1 too) means the screen kept last, else this one.
  void FullScreenOn(int index);
  // Whether the pointer is hidden (it rests over the window in full screen).
  bool CursorHidden() const;
  // The display alone, without the transport bar and the status line: for a
  // window drawn into another program's window.
  void ShowPictureOnly();

  // Publishes the player on `bus` (org.mpris.MediaPlayer2.sondrel) and, while
  // listening to the system, shows the track of the player there that plays.
  // Without a call, neither: the bus stays untouched. Without `publish`,
  // only the track is followed (a screensaver is no player to control).
  void UseBus(const QDBusConnection& bus, bool publish = true);
  // What the bus shows of us; null before UseBus.
  MprisService* BusService() const { return busService_; }
  // The display's line in place of a visualization it cannot show changed:
  // it goes to stderr and the status line.
  void OnDisplayProblem();

  // The smallest display area, in pixels.
  static constexpr int kMinDisplayWidth = 64;
  static constexpr int kMinDisplayHeight = 48;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildTransportBar();
  void BuildActions();
  // What the Playback tells the window.
  Playback::Listener PlaybackListener();
  // The player's own items of the context menu: their menu ids and the
  // actions they trigger, in menu order.
  std::vector<std::pair<int32_t, QAction*>> PlayerMenuItems() const;
  void AddPlayerItems(MenuBuilder* menu);
  // The "Capture Source" submenu; the sources it offers, in item order.
  std::vector<CaptureSource> AddCaptureSourceMenu(MenuBuilder* menu, bool autoGain);
  void AddScreenMenu(MenuBuilder* menu);
  void Status(const QString& text);
  // `info` and `art` (the album picture, empty when none) were read on the
  // audio thread.
  void OnTrackStarted(int index, qint64 frames, int rate, const TrackInfo& info,
                      const std::string& art);
  void OnTrackSkipped(int index, const QString& why);
  void OnFinished();
  void OnOutputChanged(bool sound, const QString& why);
  void OnCaptureChanged(bool listening, const QString& why);
  // Stores the capture source `name` (empty: the default output's monitor)
  // and listens to it at once when capturing.
  void ChooseCaptureSource(const std::string& name);
  void UpdatePosition();
  void Next();
  void Previous();
  void TogglePause();
  void SeekBy(int seconds);
  // Another visualization (IInPlaceDisplay::Other), and the lock.
  void ShowOtherVisualization(int32_t which);
  void ToggleLock();
  void OpenDialog();
  void SetFullScreen(bool on);
  // The followed player's track as the playing entry (listening only).
  void ShowCapturedTrack();
  // Tells the bus what plays now.
  void PublishBusState();
  void StopPlaying();
  // The end of folder scan `serial`: its files become the playlist, unless
  // a later request or a cancel made it stale.
  void OnScanDone(uint64_t serial, std::vector<std::string> files);
  void ShowScanProgress();
  // Stops a folder scan under way (no playlist comes of it).
  void CancelScan();

  PlayerLink* link_;
  std::shared_ptr<AutomationState> automation_ = std::make_shared<AutomationState>();
  ComPtr<IDispatch> automationObject_;
  std::unique_ptr<Playback> playback_;
  ComPtr<IInPlaceDisplay> control_;

  uint32_t automationMessage_;
  uint32_t playerCommandMessage_;
  uint32_t menuMessage_;

  std::vector<std::string> files_;  // the playlist of files
  int current_ = -1;                // entry playing, -1 for the signal and capture
  int rate_ = 44100;
  qint64 frames_ = 0;
  bool endless_ = false;
  bool capturing_ = false;
  QString trackTitle_;
  QString soundNote_;
  QString statusText_;
  bool soundNoted_ = false;
  // The list played to its end: Play starts it again from the first track.
  bool finished_ = false;
  // Where the last seek went, in frames: presses that follow before the
  // sound reached it step on from there, so that each one counts.
  int64_t seekTarget_ = -1;
  QElapsedTimer seekClock_;

  DisplayArea* display_ = nullptr;
  QWidget* bar_ = nullptr;
  QToolButton* playButton_ = nullptr;
  QSlider* seek_ = nullptr;
  QLabel* time_ = nullptr;
  QLabel* title_ = nullptr;
  QSlider* volume_ = nullptr;
  bool seeking_ = false;
  QTimer* positionTimer_ = nullptr;

  QAction* openAction_ = nullptr;
  QAction* playAction_ = nullptr;
  QAction* nextAction_ = nullptr;
  QAction* previousAction_ = nullptr;
  QAction* signalAction_ = nullptr;
  QAction* captureAction_ = nullptr;
  QAction* fullScreenAction_ = nullptr;
  QAction* nextVisualizationAction_ = nullptr;
  QAction* previousVisualizationAction_ = nullptr;
  QAction* randomVisualizationAction_ = nullptr;
  QAction* lockAction_ = nullptr;
  QAction* quitAction_ = nullptr;

  CursorHider* cursorHider_ = nullptr;
  QRect normalPlacement_;  // before full screen
  MprisService* busService_ = nullptr;
  MprisWatcher* busWatcher_ = nullptr;
  TrackInfo playingInfo_;   // the entry that plays now, for the bus
  std::string playingArt_;  // its album picture, empty when none
  bool stopped_ = false;    // Stop from the bus: Play starts the entry again

  std::unique_ptr<FolderScan> scan_;
  QTimer* scanTimer_ = nullptr;  // runs while a scan is under way
  QString scanFirstPath_;        // the first path of the latest request
};

}  // namespace sondrel::player
