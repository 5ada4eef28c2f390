/*
 * A Qt main window that plays audio files, a test signal or the system's captured sound through a
 * Playback, with a visualization control's window inside a DisplayArea above a transport bar and a
 * status line. Playback callbacks and folder-scan results come from other threads and are queued
 * to the window's thread, so the transport state (current_, files_, rate_, frames_ and the
 * endless_, finished_, stopped_ and capturing_ flags) is only changed there. A right click
 * anywhere builds one context menu from the player's actions, the capture-source and screen
 * submenus and the control's own items, and the chosen id is routed back by its range. Registered
 * window messages hand out the automation object and reread settings, and the window placement is
 * kept in the registry. When UseBus publishes, an MPRIS service drives the same transport methods,
 * and every state change is pushed back to it through PublishBusState.
 */
#include "player/player_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QResizeEvent>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>

#include "feed/audio_file.h"
#include "host/display_settings.h"
#include "host/qmenu_builder.h"
#include "host/window_message.h"
#include "platform/registry.h"
#include "platform/window_service.h"
#include "player/capture_sources.h"
#include "player/display_loader.h"
#include "player/full_screen.h"
#include "player/mpris_metadata.h"
#include "player/mpris_service.h"
#include "player/mpris_watcher.h"

namespace sondrel::player {
namespace {

// Registry value under the player key that holds saveGeometry()'s bytes. closeEvent writes it only
// outside full screen, and RestorePlacement reads it.
constexpr char kPlacementValue[] = "Player Window Placement";
// UpdatePosition runs five times a second to move the clock and the seek bar.
constexpr int kPositionUpdateMs = 200;
// How often the status line shows how many files a folder scan has found.
constexpr int kScanProgressMs = 100;
// Left and Right step this many seconds. At 44100 Hz one step is 220500 frames.
constexpr int kSeekStepSeconds = 5;
// A seek not yet heard after this long has been carried out (or refused):
// the next press steps from what is heard.
constexpr int kSeekSettleMs = 1000;
// The narrowest seek bar that can still be dragged.
constexpr int kMinSeekWidth = 60;
// Used until RestorePlacement applies a stored geometry.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 560;
// The volume slider runs from 0 to 100 and is passed on as a fraction: 37 becomes 0.37.
constexpr int kVolumeSteps = 100;
// Converts frames to MPRIS microseconds: 441000 frames at 44100 Hz are 10,000,000 µs.
constexpr int64_t kMicrosecondsPerSecond = 1'000'000;
// The player's own menu items carry ids below the control's (1000 and up).
enum PlayerItem : int32_t {
  // Ids 1 to 13 stay below kItemScreenFirst, so they never fall in the screen or capture ranges
  // that ShowContextMenu checks.
  kItemOpen = 1,
  kItemPlayPause,
  kItemNext,
  kItemPrevious,
  kItemTestSignal,
  kItemListen,
  kItemFullScreen,
  kItemQuit,
  kItemNextVisualization,
  kItemPreviousVisualization,
  kItemRandomVisualization,
  kItemLock,
  kItemCaptureAutoGain,
};
// The "Capture Source" submenu: the default output's monitor, then the
// server's sources in its order.
// The "Full Screen On" submenu: one entry per screen, in Qt's order.
constexpr int32_t kItemScreenFirst = 20;
// With ids 20 to 99, the screen submenu lists at most 80 screens.
constexpr int32_t kItemScreenLast = 99;
// Id 100 is the default monitor, and source i gets 101 + i. That leaves room for 899 sources, and
// AddCaptureSourceMenu truncates the list to that.
constexpr int32_t kItemCaptureDefault = 100;
constexpr int32_t kItemCaptureLast = 999;

// "*.wav *.flac ..." for the open dialog's filter.
QString AudioFilePatterns() {
  // One pattern per known extension, joined with spaces.
  QStringList patterns;
  for (const char* extension : kAudioFileExtensions) {
    patterns << QStringLiteral("*.") + QLatin1String(extension);
  }
  return patterns.join(QLatin1Char(' '));
}

// Whole seconds, truncated, with no hour field: 190 s gives "3:10" and 3700 s gives "61:40". A
// rate of 0 or less shows 0:00.
QString Clock(qint64 frames, int rate) {
  const qint64 seconds = rate > 0 ? frames / rate : 0;
  return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
}

}  // namespace

// ===== The central widget ===================================================

// The control's parent: it receives the display's events and keeps the
// control's window filling it.
class DisplayArea final : public QWidget {
 public:
  // displayEvent is the registered message id for the display's events. When it is 0, event()
  // never treats a message as a display event.
  DisplayArea(PlayerWindow* frame, uint32_t displayEvent)
      : QWidget(frame), frame_(frame), displayEvent_(displayEvent) {
    // Black background with light text, so an area with no display window shows the message label
    // on black.
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::lightGray);
    setPalette(black);
    // The label covers the whole area and stays hidden while it has no text.
    message_ = new QLabel(this);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->hide();
  }
  // An empty text hides the label. Any other text shows it over the full area.
  void SetMessage(const QString& text) {
    message_->setText(text);
    message_->setVisible(!text.isEmpty());
    message_->setGeometry(rect());
  }
  // window_ is a QPointer, so if the control destroys its window it reads as null and resizes stop
  // touching it.
  void SetDisplayWindow(QWidget* window) {
    window_ = window;
    if (window_ != nullptr) window_->setGeometry(rect());
  }

 protected:
  // The display reports right clicks, double clicks and problems as one registered message, and
  // WParam tells which.
  bool event(QEvent* event) override {
    if (event->type() == kWindowMessageEvent) {
      auto* message = static_cast<WindowMessageEvent*>(event);
      if (message->Message() == displayEvent_ && displayEvent_ != 0) {
        if (message->WParam() == kDisplayEventRightClick) {
          // LParam carries x in its low 16 bits and y in the next 16, both signed so positions
          // left of or above the primary screen survive. For example, 0x0014FFF6 gives x = -10, y
          // = 20.
          const auto x = static_cast<int16_t>(message->LParam() & 0xFFFF);
          const auto y = static_cast<int16_t>((message->LParam() >> 16) & 0xFFFF);
          // The menu runs its own loop: leave the event's delivery first.
          QTimer::singleShot(0, frame_,
                             [frame = frame_, x, y] { frame->ShowContextMenu(QPoint(x, y)); });
        } else if (message->WParam() == kDisplayEventDoubleClick) {
          frame_->ToggleFullScreen();
        } else if (message->WParam() == kDisplayEventProblem) {
          frame_->OnDisplayProblem();
        }
        // A display message is consumed even when its WParam is none of the three kinds.
        return true;
      }
    }
    return QWidget::event(event);
  }
  // Keeps both the control's window and the message label the size of the area.
  void resizeEvent(QResizeEvent* event) override {
    if (window_ != nullptr) window_->setGeometry(rect());
    message_->setGeometry(rect());
    QWidget::resizeEvent(event);
  }
  // When a display window exists, right clicks arrive as display events instead and are ignored
  // here.
  void contextMenuEvent(QContextMenuEvent* event) override {
    // Without a display the area still offers the player's menu.
    if (window_ == nullptr) frame_->ShowContextMenu(event->globalPos());
  }

 private:
  PlayerWindow* frame_;
  uint32_t displayEvent_;
  QPointer<QWidget> window_;
  QLabel* message_;
};

// ===== The frame window =====================================================

PlayerWindow::PlayerWindow(PlayerLink* link, const WindowOptions& options)
    : link_(link),
      automationMessage_(RegisterWindowMessage(kAutomationMessageName)),
      playerCommandMessage_(RegisterWindowMessage(kPlayerCommandMessageName)),
      menuMessage_(RegisterWindowMessage(kMenuMessageName)) {
  SetWindowClassName(this, QString::fromLatin1(kPlayerFrameClass));
  setWindowTitle(QStringLiteral("Sondrel Player"));
  setAcceptDrops(true);
  resize(kDefaultWidth, kDefaultHeight);
  // Adopt takes over the reference that is returned without adding one. event() later hands this
  // object out through the automation message.
  automationObject_ = ComPtr<IDispatch>::Adopt(CreatePlayerAutomation(automation_));

  // Each DisplayArea gets the registered message id its display sends events with.
  display_ = new DisplayArea(this, RegisterWindowMessage(kDisplayEventMessageName));
  display_->setMinimumSize(kMinDisplayWidth, kMinDisplayHeight);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(display_, 1);
  setCentralWidget(central);
  // The actions must exist first, because the transport bar's buttons take their tooltips from
  // them and trigger them.
  BuildActions();
  BuildTransportBar();
  // The bar sits below the display with no stretch, so the display (stretch 1) takes any extra
  // height.
  layout->addWidget(bar_);
  statusBar()->setSizeGripEnabled(false);

  // The Playback gets the listener that queues its callbacks back to this window. options.sound is
  // passed straight through.
  playback_ = std::make_unique<Playback>(link_, PlaybackListener(), options.sound);
  // Both settings start from the stored values. The refresh sleep is reread when the player
  // command message asks for it.
  playback_->SetRefreshSleepMs(ReadRefreshSleepMs());
  playback_->SetCaptureAutoGain(ReadCaptureAutoGain());

  positionTimer_ = new QTimer(this);
  connect(positionTimer_, &QTimer::timeout, this, [this] { UpdatePosition(); });
  positionTimer_->start(kPositionUpdateMs);
  // The scan reports its result with a serial, and the hop to the window's thread is queued.
  // OnScanDone drops any result whose serial is no longer the scan's current one.
  scan_ = std::make_unique<FolderScan>([this](uint64_t serial, std::vector<std::string> files) {
    QMetaObject::invokeMethod(
        this,
        [this, serial, files = std::move(files)]() mutable {
          OnScanDone(serial, std::move(files));
        },
        Qt::QueuedConnection);
  });
  // The progress timer doubles as the scanning flag: Scanning() is true exactly while it runs.
  scanTimer_ = new QTimer(this);
  connect(scanTimer_, &QTimer::timeout, this, [this] { ShowScanProgress(); });
  // The cursor hider is armed only on entering full screen and disarmed on leaving it.
  cursorHider_ = new CursorHider(this);
}

Playback::Listener PlayerWindow::PlaybackListener() {
  // Each call comes on one of the Playback's threads and is queued to this
  // window's.
  Playback::Listener listener;
  listener.trackStarted = [this](int index, int64_t frames, int rate, TrackInfo info) {
    // The album picture is looked for in the song's folder here, on the
    // audio thread, so that the window never lists a folder.
    std::string art = index >= 0 ? FindCoverArt(info.folder + info.fileName) : std::string();
    // The lambda captures by value, so the callback's arguments outlive its return until the
    // window's thread runs it.
    QMetaObject::invokeMethod(
        this,
        [=, this, info = std::move(info), art = std::move(art)] {
          OnTrackStarted(index, frames, rate, info, art);
        },
        Qt::QueuedConnection);
  };
  // The reason text is converted before queueing, so the queued lambda owns a QString copy.
  listener.trackSkipped = [this](int index, std::string why) {
    const QString text = QString::fromStdString(why);
    QMetaObject::invokeMethod(
        this, [=, this] { OnTrackSkipped(index, text); }, Qt::QueuedConnection);
  };
  listener.finished = [this] {
    QMetaObject::invokeMethod(
        this, [this] { OnFinished(); }, Qt::QueuedConnection);
  };
  listener.outputChanged = [this](bool sound, std::string why) {
    const QString text = QString::fromStdString(why);
    QMetaObject::invokeMethod(
        this, [=, this] { OnOutputChanged(sound, text); }, Qt::QueuedConnection);
  };
  listener.captureChanged = [this](bool listening, std::string why) {
    const QString text = QString::fromStdString(why);
    QMetaObject::invokeMethod(
        this, [=, this] { OnCaptureChanged(listening, text); }, Qt::QueuedConnection);
  };
  return listener;
}

PlayerWindow::~PlayerWindow() {
  // Deactivating pumps events while the control's refresh thread stops: the
  // position timer must not fire into a half-destroyed window, and the sound
  // stays until then for the callbacks already queued. A folder scan's result
  // delivered then is stale by the cancel.
  scan_->Cancel();
  scanTimer_->stop();
  positionTimer_->stop();
  // The control is deactivated while display_ still exists, and only then is its last reference
  // dropped.
  if (control_) control_->Deactivate();
  control_.Reset();
  playback_.reset();
}

void PlayerWindow::BuildActions() {
  // Each action is added to the window with WindowShortcut, so its keys work anywhere in the
  // active window. It is connected to the slot given.
  auto make = [this](const QString& text, QList<QKeySequence> keys, auto slot) {
    auto* action = new QAction(text, this);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
    return action;
  };
  openAction_ = make(tr("Open…"), {QKeySequence::Open}, [this] { OpenDialog(); });
  playAction_ = make(tr("Play/Pause"), {Qt::Key_Space}, [this] { TogglePause(); });
  nextAction_ = make(tr("Next Track"), {Qt::Key_PageDown}, [this] { Next(); });
  previousAction_ = make(tr("Previous Track"), {Qt::Key_PageUp}, [this] { Previous(); });
  nextVisualizationAction_ = make(tr("Next Visualization"), {Qt::Key_N},
                                  [this] { ShowOtherVisualization(IInPlaceDisplay::kOtherNext); });
  previousVisualizationAction_ = make(tr("Previous Visualization"), {Qt::Key_P}, [this] {
    ShowOtherVisualization(IInPlaceDisplay::kOtherPrevious);
  });
  randomVisualizationAction_ = make(tr("Random Visualization"), {Qt::Key_R}, [this] {
    ShowOtherVisualization(IInPlaceDisplay::kOtherRandom);
  });
  lockAction_ = make(tr("Lock Visualization"), {Qt::Key_L}, [this] { ToggleLock(); });
  signalAction_ = make(tr("Test signal"), {}, [this] { PlayTestSignal(); });
  captureAction_ = make(tr("Listen to the system"), {}, [this] { ListenToSystem(); });
  fullScreenAction_ =
      make(tr("Full screen"), {Qt::Key_F, Qt::Key_F11}, [this] { ToggleFullScreen(); });
  quitAction_ = make(tr("Quit"), {QKeySequence::Quit}, [this] { close(); });
  // These three unnamed actions exist only for their keys and are absent from PlayerMenuItems, so
  // no menu shows them. Escape does nothing outside full screen, because SetFullScreen returns
  // early.
  make(QString(), {Qt::Key_Escape}, [this] { SetFullScreen(false); });
  make(QString(), {Qt::Key_Left}, [this] { SeekBy(-kSeekStepSeconds); });
  make(QString(), {Qt::Key_Right}, [this] { SeekBy(kSeekStepSeconds); });
}

void PlayerWindow::BuildTransportBar() {
  bar_ = new QWidget(this);
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(6, 2, 6, 2);
  auto button = [this](QStyle::StandardPixmap icon, QAction* action) {
    // Buttons and sliders take no focus, so Space and the arrow keys always reach the window's
    // shortcuts rather than a widget.
    auto* b = new QToolButton(bar_);
    b->setIcon(style()->standardIcon(icon));
    b->setToolTip(action->text());
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    connect(b, &QToolButton::clicked, action, &QAction::trigger);
    return b;
  };
  row->addWidget(button(QStyle::SP_MediaSkipBackward, previousAction_));
  // The play button starts with the Pause icon. OnTrackStarted, TogglePause, OnFinished and
  // StopPlaying switch it afterwards.
  playButton_ = button(QStyle::SP_MediaPause, playAction_);
  row->addWidget(playButton_);
  row->addWidget(button(QStyle::SP_MediaSkipForward, nextAction_));
  seek_ = new QSlider(Qt::Horizontal, bar_);
  seek_->setFocusPolicy(Qt::NoFocus);
  // The seek bar counts whole seconds and stays at 0..0 until a track of known length starts.
  seek_->setRange(0, 0);
  seek_->setMinimumWidth(kMinSeekWidth);
  // While seeking_ is set, UpdatePosition leaves the thumb alone so it does not jump under the
  // mouse.
  connect(seek_, &QSlider::sliderPressed, this, [this] { seeking_ = true; });
  connect(seek_, &QSlider::sliderReleased, this, [this] {
    seeking_ = false;
    // Releasing the thumb seeks to seconds times rate: 95 s at 48000 Hz is frame 4,560,000.
    // Nothing happens for endless sources or when no file is current.
    if (!endless_ && current_ >= 0) playback_->Seek(static_cast<int64_t>(seek_->value()) * rate_);
  });
  row->addWidget(seek_, 2);
  time_ = new QLabel(QStringLiteral("0:00 / 0:00"), bar_);
  row->addWidget(time_);
  auto* speaker = new QLabel(bar_);
  speaker->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(16, 16));
  row->addWidget(speaker);
  volume_ = new QSlider(Qt::Horizontal, bar_);
  volume_->setFocusPolicy(Qt::NoFocus);
  volume_->setRange(0, kVolumeSteps);
  volume_->setValue(kVolumeSteps);
  volume_->setMaximumWidth(90);
  connect(volume_, &QSlider::valueChanged, this,
          [this](int value) { playback_->SetVolume(static_cast<double>(value) / kVolumeSteps); });
  row->addWidget(volume_);
  title_ = new QLabel(bar_);
  // The title gives way first when the window narrows; the buttons and the
  // seek bar keep their room.
  title_->setMinimumWidth(0);
  // With an Ignored horizontal policy the title never asks for width, so it shrinks before the
  // buttons and the seek bar.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(title_, 1);
}

// Returns whether a display window now fills the area. On either failure, the reason goes to
// stderr and to the centered label, and playback is unaffected.
bool PlayerWindow::CreateDisplay() {
  std::string error;
  IInPlaceDisplay* control = nullptr;
  if (CreateDisplayControl(&control, &error)) {
    control_ = ComPtr<IInPlaceDisplay>::Adopt(control);
    if (Succeeded(control_->Activate(display_)) && control_->Window() != nullptr) {
      display_->SetDisplayWindow(control_->Window());
      control_->Window()->show();
      return true;
    }
    // Activation failed or left no window: the control is dropped so every later control_ check
    // sees none.
    control_.Reset();
    error = "the display control could not make its window";
  }
  const QString text = QStringLiteral("No display: %1").arg(QString::fromStdString(error));
  std::fprintf(stderr, "sondrel-player: %s\n", text.toLocal8Bit().constData());
  display_->SetMessage(text + QStringLiteral("\nThe music still plays."));
  return false;
}

// The builder's address travels in the menu message. A nonzero reply means the control added its
// items. Without a control window nothing is sent.
bool PlayerWindow::BuildControlMenu(MenuBuilder* menu) {
  if (!control_ || control_->Window() == nullptr) return false;
  return SendWidgetMessage(control_->Window(), menuMessage_, kMenuBuild,
                           reinterpret_cast<intptr_t>(menu)) != 0;
}

void PlayerWindow::RunControlCommand(const MenuSelection& selection) {
  // kNoMenuId means nothing was chosen, and nothing is sent.
  if (!control_ || control_->Window() == nullptr || selection.id == kNoMenuId) return;
  SendWidgetMessage(control_->Window(), menuMessage_, kMenuCommand,
                    reinterpret_cast<intptr_t>(&selection));
}

std::vector<std::pair<int32_t, QAction*>> PlayerWindow::PlayerMenuItems() const {
  // One table serves both the menu's order and ShowContextMenu's lookup from id to action.
  return {{kItemOpen, openAction_},
          {kItemPlayPause, playAction_},
          {kItemNext, nextAction_},
          {kItemPrevious, previousAction_},
          {kItemNextVisualization, nextVisualizationAction_},
          {kItemPreviousVisualization, previousVisualizationAction_},
          {kItemRandomVisualization, randomVisualizationAction_},
          {kItemLock, lockAction_},
          {kItemTestSignal, signalAction_},
          {kItemListen, captureAction_},
          {kItemFullScreen, fullScreenAction_},
          {kItemQuit, quitAction_}};
}

void PlayerWindow::AddPlayerItems(MenuBuilder* menu) {
  for (const auto& [id, action] : PlayerMenuItems()) {
    // Only full screen and lock ever show a check mark. Lock is checked only while a control
    // exists and reports itself locked.
    const bool checked = (id == kItemFullScreen && isFullScreen()) ||
                         (id == kItemLock && control_ && control_->Locked() != 0);
    // The caption names the key, as a menu lists a shortcut.
    QString caption = action->text();
    // shortcut() gives only the first key, so Full screen shows F and not F11.
    const QKeySequence key = action->shortcut();
    if (!key.isEmpty()) caption += QLatin1Char('\t') + key.toString(QKeySequence::NativeText);
    // The temporary std::string lives until the end of this statement, so c_str() stays valid for
    // the AddItem call.
    menu->AddItem(id, caption.toStdString().c_str(), checked ? kMenuChecked : 0, 0, nullptr);
  }
}

std::vector<CaptureSource> PlayerWindow::AddCaptureSourceMenu(MenuBuilder* menu, bool autoGain) {
  // Without a sound server the submenu holds the default alone.
  std::string listError;
  // A listing error is only printed. The submenu still offers the default and whatever sources
  // came back.
  std::vector<CaptureSource> sources = ListCaptureSources(&listError);
  if (!listError.empty())
    std::fprintf(stderr, "sondrel-player: capture sources: %s\n", listError.c_str());
  // The list is truncated so that every source id stays within 101..999. The same truncated list
  // is returned, so ShowContextMenu can map an id back to its name by index.
  sources.resize(std::min<size_t>(sources.size(), kItemCaptureLast - kItemCaptureDefault));
  const std::string chosenSource = ReadCaptureSource();
  MenuBuilder* sourceMenu = menu->AddSubMenu("Capture Source", kNoMenuId, 0, 0, 0, nullptr);
  sourceMenu->AddItem(kItemCaptureDefault, "Default output's monitor",
                      chosenSource.empty() ? kMenuChecked : 0, 0, nullptr);
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string& caption =
        sources[i].description.empty() ? sources[i].name : sources[i].description;
    sourceMenu->AddItem(kItemCaptureDefault + 1 + static_cast<int32_t>(i), caption.c_str(),
                        sources[i].name == chosenSource ? kMenuChecked : 0, 0, nullptr);
  }
  sourceMenu->AddSeparator();
  sourceMenu->AddItem(kItemCaptureAutoGain, "Automatic Input Gain", autoGain ? kMenuChecked : 0, 0,
                      nullptr);
  return sources;
}

void PlayerWindow::AddScreenMenu(MenuBuilder* menu) {
  MenuBuilder* screenMenu = menu->AddSubMenu("Full Screen On", kNoMenuId, 0, 0, 0, nullptr);
  // Capped so the ids stay within kItemScreenFirst..kItemScreenLast.
  const int screens = std::min<int>(static_cast<int>(QGuiApplication::screens().size()),
                                    kItemScreenLast - kItemScreenFirst + 1);
  for (int i = 0; i < screens; ++i) {
    // Only the screen the window is full screen on is checked. No entry is checked in a normal
    // window.
    const bool here = isFullScreen() && screen() == ScreenAt(i);
    screenMenu->AddItem(kItemScreenFirst + i, ScreenCaption(i).toStdString().c_str(),
                        here ? kMenuChecked : 0, 0, nullptr);
  }
}

void PlayerWindow::ShowContextMenu(QPoint screenPosition) {
  QMenuBuilder menu(this);
  AddPlayerItems(&menu);
  // Read once, so the check mark shown and the value written when the item is chosen agree:
  // choosing it always flips what was shown.
  const bool autoGain = ReadCaptureAutoGain();
  const std::vector<CaptureSource> sources = AddCaptureSourceMenu(&menu, autoGain);
  AddScreenMenu(&menu);
  menu.AddSeparator();
  BuildControlMenu(&menu);
  // The order of checks below matters: auto gain, screens and capture sources are matched by id
  // before the player's table, and everything left goes to the control.
  const MenuSelection selection = menu.Run(screenPosition);
  if (selection.id == kNoMenuId) return;
  if (selection.id == kItemCaptureAutoGain) {
    if (!WriteCaptureAutoGain(!autoGain))
      Status(QStringLiteral("Cannot store the input gain in the registry"));
    // The Playback takes the new value even if storing it failed, so it holds for this run.
    playback_->SetCaptureAutoGain(!autoGain);
    return;
  }
  if (selection.id >= kItemScreenFirst && selection.id <= kItemScreenLast) {
    FullScreenOn(selection.id - kItemScreenFirst);
    return;
  }
  if (selection.id >= kItemCaptureDefault && selection.id <= kItemCaptureLast) {
    const size_t source = static_cast<size_t>(selection.id - kItemCaptureDefault);
    // Id 100 gives an empty name, meaning the default monitor. Id 101 + i gives sources[i].name
    // from the list the menu was built with.
    ChooseCaptureSource(source == 0 ? std::string() : sources[source - 1].name);
    return;
  }
  // Only top-level items can be player actions. An item inside a submenu goes to the control even
  // if its id matches one of the player's.
  if (selection.ancestorCaptions.empty()) {
    for (const auto& [id, action] : PlayerMenuItems()) {
      if (id == selection.id) {
        action->trigger();
        return;
      }
    }
  }
  RunControlCommand(selection);
}

// Answers the two registered messages. A message id of 0 never matches, because registration may
// have failed.
bool PlayerWindow::event(QEvent* event) {
  if (event->type() == kWindowMessageEvent) {
    auto* message = static_cast<WindowMessageEvent*>(event);
    if (message->Message() == automationMessage_ && automationMessage_ != 0) {
      // One reference for the caller.
      automationObject_->AddRef();
      message->SetResult(reinterpret_cast<intptr_t>(automationObject_.Get()));
      return true;
    }
    if (message->Message() == playerCommandMessage_ && playerCommandMessage_ != 0) {
      // Only the refresh-sleep command is acted on, but any player command message is consumed.
      if (message->WParam() == kPlayerCommandReadRefreshSleep) {
        playback_->SetRefreshSleepMs(ReadRefreshSleepMs());
      }
      return true;
    }
  }
  return QMainWindow::event(event);
}

void PlayerWindow::closeEvent(QCloseEvent* event) {
  // The scan is cancelled first so no result is queued into a closing window.
  CancelScan();
  // Placement is saved only from a normal window, so the next start never restores a full-screen
  // geometry. If the key cannot be created, the geometry is silently not saved.
  if (!isFullScreen()) {
    const QByteArray placement = saveGeometry();
    RegistryKey key;
    if (key.Create(HKEY_CURRENT_USER, DisplaySettings::kPlayerKey) == ERROR_SUCCESS) {
      key.SetValue(kPlacementValue, REG_BINARY, placement.constData(),
                   static_cast<uint32_t>(placement.size()));
    }
  }
  QMainWindow::closeEvent(event);
}

void PlayerWindow::RestorePlacement() {
  RegistryKey key;
  RegistryValue value;
  // A missing key, a missing value or one that is not binary leaves the default size in place.
  if (key.Open(HKEY_CURRENT_USER, DisplaySettings::kPlayerKey) != ERROR_SUCCESS ||
      key.GetValue(kPlacementValue, &value) != ERROR_SUCCESS || value.type != REG_BINARY) {
    return;
  }
  restoreGeometry(QByteArray(reinterpret_cast<const char*>(value.data.data()),
                             static_cast<qsizetype>(value.data.size())));
}

void PlayerWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag that carries URLs is accepted here. dropEvent then keeps only local files.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void PlayerWindow::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  // A drop with no local files opens nothing and is not accepted.
  if (!paths.empty()) {
    OpenPaths(paths);
    event->acceptProposedAction();
  }
}

// ===== Sources and transport ================================================

void PlayerWindow::OpenPaths(const std::vector<std::string>& paths) {
  // What plays now goes on until the new list is complete.
  scanFirstPath_ = QString::fromStdString(paths.empty() ? std::string() : paths.front());
  scan_->Start(paths);
  ShowScanProgress();
  // The progress line is shown at once and then every 100 ms, until OnScanDone or CancelScan stops
  // the timer.
  scanTimer_->start(kScanProgressMs);
}

bool PlayerWindow::Scanning() const { return scanTimer_->isActive(); }

void PlayerWindow::ShowScanProgress() {
  Status(QStringLiteral("Adding files... %1 found").arg(scan_->Found()));
}

void PlayerWindow::CancelScan() {
  // Does nothing when no scan is running, so an unrelated status message is not wiped.
  if (!Scanning()) return;
  scan_->Cancel();
  scanTimer_->stop();
  Status(QString());
}

void PlayerWindow::OnScanDone(uint64_t serial, std::vector<std::string> files) {
  // A result from a scan that has since been cancelled or superseded is ignored.
  if (serial != scan_->Serial()) return;
  scanTimer_->stop();
  Status(QString());
  // The scan's list replaces the playlist and ends capture mode. Each entry starts with empty
  // track info.
  files_ = std::move(files);
  capturing_ = false;
  std::vector<PlaylistEntry> entries;
  for (const std::string& file : files_) entries.push_back(PlaylistEntry{file, TrackInfo{}});
  automation_->SetPlaylist(std::move(entries));
  // Nothing is "now playing" until a file has opened: a first file that is
  // skipped is never shown as playing.
  automation_->SetPosition(-1);
  playback_->SetTrackText(std::string());
  finished_ = false;
  seekTarget_ = -1;
  // An empty result stops whatever was playing and names the first opened path.
  if (files_.empty()) {
    Status(QStringLiteral("Nothing to play in %1").arg(scanFirstPath_));
    playback_->Stop();
    return;
  }
  // current_ is set to 0 ahead of OnTrackStarted, so Next and seeking have a file to work from
  // right away.
  current_ = 0;
  playback_->PlayFiles(files_, 0);
}

void PlayerWindow::PlayTestSignal() {
  CancelScan();
  finished_ = false;
  files_.clear();
  // current_ = -1 means no playlist entry, which disables Next, Previous and the file-based
  // seeking. The bus playlist holds a single unnamed entry.
  current_ = -1;
  capturing_ = false;
  automation_->SetPlaylist({PlaylistEntry{std::string(), TestSignalInfo()}});
  playback_->PlayTestSignal();
}

void PlayerWindow::ListenToSystem() {
  CancelScan();
  finished_ = false;
  files_.clear();
  current_ = -1;
  // endless_ and rate_ are set here rather than waiting for a track start, so the clock shows
  // elapsed capture time at once.
  endless_ = true;
  rate_ = Playback::kCaptureRate;
  capturing_ = true;
  // The title and the bus playlist are filled before capture starts, from whatever player the
  // watcher currently sees.
  ShowCapturedTrack();
  playback_->PlayCapture(ReadCaptureSource());
  PublishBusState();
}

void PlayerWindow::ChooseCaptureSource(const std::string& name) {
  // The choice is stored for the next ListenToSystem. A running capture switches to it
  // immediately.
  if (!WriteCaptureSource(name))
    Status(QStringLiteral("Cannot store the capture source in the registry"));
  if (capturing_) playback_->PlayCapture(name);
}

void PlayerWindow::OnTrackStarted(int index, qint64 frames, int rate, const TrackInfo& info,
                                  const std::string& art) {
  rate_ = rate;
  frames_ = frames;
  // A length of 0 or less marks an endless source: the clock shows elapsed time only, and seeking
  // is off.
  endless_ = frames <= 0;
  seekTarget_ = -1;
  // Indexes outside files_, such as those from the test signal or capture, leave current_ and the
  // bus position unchanged.
  if (index >= 0 && static_cast<size_t>(index) < files_.size()) {
    current_ = index;
    automation_->SetPosition(index);
  }
  playback_->SetTrackText(TrackText(info));
  trackTitle_ = QString::fromStdString(TrackText(info));
  title_->setText(trackTitle_);
  setWindowTitle(trackTitle_ + QStringLiteral(" — Sondrel Player"));
  // The range is in whole seconds: 10,584,000 frames at 44100 Hz give 240. max(rate, 1) avoids
  // dividing by zero.
  seek_->setRange(0, endless_ ? 0 : static_cast<int>(frames / std::max(rate, 1)));
  playButton_->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
  stopped_ = false;
  playingInfo_ = info;
  // Cover art is kept only when the start is for the file now current. Otherwise it is cleared.
  playingArt_ = index >= 0 && current_ == index ? art : std::string();
  PublishBusState();
}

void PlayerWindow::OnTrackSkipped(int index, const QString& why) {
  QString what = QStringLiteral("the system's sound");
  if (index >= 0 && static_cast<size_t>(index) < files_.size()) {
    what = QFileInfo(QString::fromStdString(files_[static_cast<size_t>(index)])).fileName();
  }
  // A negative index shows the reason alone. An index at or past files_'s end is reported as the
  // system's sound.
  const QString text = index >= 0 ? QStringLiteral("Skipped %1: %2").arg(what, why) : why;
  std::fprintf(stderr, "sondrel-player: %s\n", text.toLocal8Bit().constData());
  Status(text);
}

// Marks the list as done: the seek bar and clock reset, and Play (TogglePause) will restart from
// the first file.
void PlayerWindow::OnFinished() {
  finished_ = true;
  seek_->setRange(0, 0);
  time_->setText(QStringLiteral("0:00 / 0:00"));
  playButton_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  Status(QStringLiteral("End of the playlist: Play starts it again"));
  PublishBusState();
}

void PlayerWindow::OnDisplayProblem() {
  if (!control_) return;
  const QString problem = QString::fromUtf8(control_->Problem());
  if (problem.isEmpty()) return;
  std::fprintf(stderr, "sondrel-player: %s\n", problem.toLocal8Bit().constData());
  // Only the first letter is upper-cased for the status line. stderr gets the problem exactly as
  // reported.
  Status(problem.left(1).toUpper() + problem.mid(1));
}

void PlayerWindow::ShowOtherVisualization(int32_t which) {
  if (control_) control_->ShowOther(which);
}

void PlayerWindow::ToggleLock() {
  // Flips the control's lock. Without a control the L key does nothing.
  if (control_) control_->SetLocked(control_->Locked() != 0 ? 0 : 1);
}

void PlayerWindow::OnOutputChanged(bool sound, const QString& why) {
  // Only the loss of sound is reported. The reason goes to stderr once per run but to the status
  // line every time.
  if (sound) return;
  soundNote_ = why;
  if (!soundNoted_) std::fprintf(stderr, "sondrel-player: %s\n", why.toLocal8Bit().constData());
  soundNoted_ = true;
  Status(why);
}

void PlayerWindow::OnCaptureChanged(bool, const QString& why) {
  // Capture messages are dropped while not capturing, for example after switching back to files.
  if (!capturing_) return;
  std::fprintf(stderr, "sondrel-player: %s\n", why.toLocal8Bit().constData());
  Status(why);
}

void PlayerWindow::UpdatePosition() {
  // For endless sources the clock shows elapsed time from the heard frame and has no total.
  if (endless_) {
    // The test signal and the system's sound: elapsed time only.
    time_->setText(Clock(playback_->HeardFrame(), rate_));
    return;
  }
  if (current_ < 0) return;
  // The heard frame is clamped to the track length, so the clock never shows more than the total:
  // 45 s heard of a 40 s track reads "0:40 / 0:40".
  const qint64 heard = std::min<qint64>(playback_->HeardFrame(), frames_);
  time_->setText(Clock(heard, rate_) + QStringLiteral(" / ") + Clock(frames_, rate_));
  if (!seeking_) seek_->setValue(static_cast<int>(heard / std::max(rate_, 1)));
}

void PlayerWindow::Next() {
  // Stops at the last file: there is no wrap-around to the first.
  if (current_ >= 0 && static_cast<size_t>(current_ + 1) < files_.size())
    playback_->Jump(current_ + 1);
}

void PlayerWindow::Previous() {
  // On the first file, Previous restarts it by seeking to frame 0. Without a current file it does
  // nothing.
  if (current_ > 0)
    playback_->Jump(current_ - 1);
  else if (current_ == 0)
    playback_->Seek(0);
}

void PlayerWindow::TogglePause() {
  // After the list finished, Play unpauses and restarts from the first file instead of toggling
  // pause.
  if (finished_ && !files_.empty()) {
    finished_ = false;
    current_ = 0;
    Status(QString());
    playback_->SetPaused(false);
    playback_->PlayFiles(files_, 0);
    playButton_->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    return;
  }
  const bool paused = !playback_->Paused();
  playback_->SetPaused(paused);
  playButton_->setIcon(
      style()->standardIcon(paused ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
  PublishBusState();
}

void PlayerWindow::SeekBy(int seconds) {
  // Does nothing for endless sources, with no current file, or after the list has finished.
  if (endless_ || current_ < 0 || finished_) return;
  const bool pending =
      seekTarget_ >= 0 && seekClock_.isValid() && seekClock_.elapsed() < kSeekSettleMs;
  // Within a second of a seek, the next step builds on its target, because the heard frame still
  // lags behind. For example, heard at 30 s at 44100 Hz, two quick Right presses target 1,543,500
  // and then 1,764,000.
  const int64_t from = pending ? seekTarget_ : playback_->HeardFrame();
  // The target is clamped to 0..frames_, so stepping before the start or past the end lands on
  // either edge.
  seekTarget_ = std::clamp<int64_t>(from + static_cast<int64_t>(seconds) * rate_, 0,
                                    std::max<int64_t>(frames_, 0));
  seekClock_.restart();
  playback_->Seek(seekTarget_);
}

void PlayerWindow::OpenDialog() {
  const QStringList chosen = QFileDialog::getOpenFileNames(
      this, tr("Open"), QDir::homePath(), tr("Audio (%1);;All files (*)").arg(AudioFilePatterns()));
  std::vector<std::string> paths;
  for (const QString& path : chosen) paths.push_back(path.toStdString());
  // A cancelled dialog returns no files, and nothing changes.
  if (!paths.empty()) OpenPaths(paths);
}

void PlayerWindow::ToggleFullScreen() { SetFullScreen(!isFullScreen()); }

void PlayerWindow::SetFullScreen(bool on) {
  if (on == isFullScreen()) return;
  if (on) {
    FullScreenOn(-1);
    return;
  }
  // Leaving full screen disarms the cursor hider, shows the bar and status line again, and puts
  // back the geometry saved on entry.
  cursorHider_->Arm(false);
  bar_->setVisible(true);
  statusBar()->setVisible(true);
  showNormal();
  if (normalPlacement_.isValid()) setGeometry(normalPlacement_);
}

void PlayerWindow::FullScreenOn(int index) {
  // The screen is chosen from the requested index, then the stored screen, then the window's own.
  // Index -1 asks for no particular screen.
  QScreen* target = ScreenAt(index);
  if (target == nullptr) {
    if (index >= 0) Status(QStringLiteral("There is no screen %1: full screen here").arg(index));
    target = ScreenAt(StoredFullScreenScreen());
  }
  if (target == nullptr) target = screen();
  // The windowed geometry is saved only when entering from a normal window, so moving between
  // screens while full screen keeps it.
  if (!isFullScreen()) normalPlacement_ = geometry();
  if (!StoreFullScreenScreen(target))
    Status(QStringLiteral("Cannot store the full screen's screen in the registry"));
  bar_->setVisible(false);
  statusBar()->setVisible(false);
  // An already full-screen window is shown normal first so that the move and the new geometry take
  // effect.
  if (isFullScreen()) showNormal();
  // Moved first: the window manager fills the screen the window is on.
  MoveToScreen(this, target);
  setGeometry(target->geometry());
  showFullScreen();
  cursorHider_->Arm(true);
}

void PlayerWindow::Status(const QString& text) {
  // The text is kept so StatusText can report it even while full screen hides the status bar.
  statusText_ = text;
  statusBar()->showMessage(text);
}

QString PlayerWindow::StatusText() const { return statusText_; }

bool PlayerWindow::CursorHidden() const { return cursorHider_->Hidden(); }

void PlayerWindow::ShowPictureOnly() {
  // Hides the controls without entering full screen or arming the cursor hider.
  bar_->setVisible(false);
  statusBar()->setVisible(false);
}

// ===== The session bus ======================================================

void PlayerWindow::UseBus(const QDBusConnection& bus, bool publish) {
  // UseBus may be called again: the previous watcher and service are deleted first. The watcher is
  // always made, but the service only when publish is set.
  delete busWatcher_;
  delete busService_;
  busService_ = nullptr;
  busWatcher_ = new MprisWatcher(bus, this);
  connect(busWatcher_, &MprisWatcher::TrackChanged, this, [this] {
    if (capturing_) ShowCapturedTrack();
  });
  if (!publish) return;
  // Play after Stop resumes at the current file (or the first), or plays the test signal when no
  // files are loaded.
  const auto restart = [this] {
    stopped_ = false;
    if (files_.empty()) {
      PlayTestSignal();
      return;
    }
    playback_->SetPaused(false);
    playback_->PlayFiles(files_, std::max(current_, 0));
  };
  MprisControls controls;
  // Play acts only after Stop, after the list finished, or while paused. A playing track is left
  // alone.
  controls.play = [this, restart] {
    if (stopped_)
      restart();
    else if (finished_ || playback_->Paused())
      TogglePause();
  };
  controls.pause = [this] {
    // Pause uses the state last published on the bus, so it pauses only when the bus reported
    // playing.
    if (busService_->State().status == MprisState::Status::kPlaying) TogglePause();
  };
  controls.playPause = [this, restart] {
    if (stopped_)
      restart();
    else
      TogglePause();
  };
  controls.stop = [this] { StopPlaying(); };
  controls.next = [this] { Next(); };
  controls.previous = [this] { Previous(); };
  controls.raise = [this] {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
  };
  controls.quit = [this] { close(); };
  controls.setPosition = [this](int64_t us) {
    if (endless_ || current_ < 0) return;
    // MPRIS positions are microseconds: 12,500,000 µs at 48000 Hz is frame 600,000. The seek is
    // also recorded like SeekBy's, so a following arrow press builds on it.
    seekTarget_ = us * rate_ / kMicrosecondsPerSecond;
    seekClock_.restart();
    playback_->Seek(seekTarget_);
    busService_->AnnounceSeek(us);
  };
  controls.position = [this] {
    return playback_->HeardFrame() * kMicrosecondsPerSecond / std::max(rate_, 1);
  };
  controls.setVolume = [this](double volume) {
    // Goes through the slider, so its valueChanged updates both the Playback and the bus state.
    // The value is rounded: 0.374 gives 37.
    volume_->setValue(static_cast<int>(volume * kVolumeSteps + 0.5));
  };
  controls.open = [this](const std::string& path) { OpenPaths({path}); };
  busService_ = new MprisService(bus, std::move(controls), this);
  connect(volume_, &QSlider::valueChanged, busService_, [this] { PublishBusState(); });
  std::string why;
  // A publishing failure is only printed. The watcher and the controls stay in place.
  if (!busService_->Publish(&why))
    std::fprintf(stderr, "sondrel-player: session bus: %s\n", why.c_str());
  PublishBusState();
}

void PlayerWindow::ShowCapturedTrack() {
  // The sound is the system's; its fields are those of the player that
  // plays, empty when none does.
  TrackInfo info = busWatcher_ != nullptr ? busWatcher_->Track() : TrackInfo{};
  // The format is always the capture's. The title falls back to the capture's own title when the
  // watched player reports nothing.
  info.format = CaptureInfo().format;
  automation_->SetPlaylist({PlaylistEntry{std::string(), info}});
  playback_->SetTrackText(TrackText(info));
  trackTitle_ =
      QString::fromStdString(TrackText(info).empty() ? CaptureInfo().title : TrackText(info));
  title_->setText(trackTitle_);
}

void PlayerWindow::StopPlaying() {
  // Does nothing while capturing, when already stopped or finished, or when neither a file nor an
  // endless source is playing.
  if (capturing_ || stopped_ || finished_ || (current_ < 0 && !endless_)) return;
  stopped_ = true;
  playback_->Stop();
  // Pause is cleared so that Play after Stop starts sounding at once.
  playback_->SetPaused(false);
  seek_->setValue(0);
  playButton_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  PublishBusState();
}

void PlayerWindow::PublishBusState() {
  if (busService_ == nullptr) return;
  MprisState state;
  const bool entry = current_ >= 0 && static_cast<size_t>(current_) < files_.size();
  // Capture, Stop, the finished list, and having no entry and no endless source all report Stopped
  // to the bus.
  if (capturing_ || stopped_ || finished_ || (!entry && !endless_)) {
    state.status = MprisState::Status::kStopped;
  } else {
    state.status = playback_->Paused() ? MprisState::Status::kPaused : MprisState::Status::kPlaying;
  }
  state.entry = entry ? current_ : -1;
  state.track = playingInfo_;
  state.path = entry ? files_[static_cast<size_t>(current_)] : std::string();
  state.art = playingArt_;
  // The length is reported only for a file entry of known length: 10,584,000 frames at 44100 Hz
  // give 240,000,000 µs.
  state.lengthUs = entry && !endless_ ? frames_ * kMicrosecondsPerSecond / std::max(rate_, 1) : 0;
  state.volume = static_cast<double>(volume_->value()) / kVolumeSteps;
  // Play is offered whenever something could play, except while capturing. Seeking needs a file
  // entry of known length.
  state.canPlay = !capturing_ && (entry || endless_ || !files_.empty());
  state.canGoNext = entry && static_cast<size_t>(current_ + 1) < files_.size();
  state.canGoPrevious = entry;
  state.canSeek = entry && !endless_;
  busService_->SetState(state);
}

}  // namespace sondrel::player
