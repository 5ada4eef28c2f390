// RAVevUdared: the display control. It owns one Visualization and shows it in
// a child window of the player's widget, frame after frame, as the refresh
// thread invalidates the window; it keeps its choices in the registry.
//
// Sections:
//   The object and its interfaces
//   Window messages
//   Operations for the menu, the settings dialog and the editor
//   Fields
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/flash_guard.h"
#include "engine/visualization.h"
#include "host/auto_quality.h"
#include "host/control_interfaces.h"
#include "host/display_settings.h"
#include "host/refresh_thread.h"
#include "host/transition.h"

class QWidget;

namespace sondrel {

class CRAVevUdaredWindow;
class DisplayNotice;
class MenuBuilder;
class Presenter;
struct MenuSelection;

// One control. Every call comes from the thread that owns its window (the
// apartment model); only the refresh thread runs beside it, and it reaches
// the window through a RefreshWindow, never the control.
class RAVevUdared final : public IRAVevUdared, public IInPlaceDisplay {
 public:
  // The control's own message: settle the render size.
  static constexpr uint32_t kRelayoutMessage = 0x0400 + 100;  // WM_USER + 100
  static constexpr char kWindowText[] = "RAVevUdared";
  // How long a visualization's name stays over the picture after it changes.
  static constexpr int kNameShownMs = 2000;
  static constexpr int kResizeTimer = 1;
  static constexpr int kCycleTimer = 2;
  static constexpr int kResizeSettleMs = 150;
  // Class names are read through this many characters, the zero included.
  static constexpr int kClassNameChars = 64;

  // The command ids of the menu.
  static constexpr int32_t kMenuCycle = 1000;
  static constexpr int32_t kMenuFile = 1001;
  static constexpr int32_t kMenuEditor = 1002;
  static constexpr int32_t kMenuQualityFirst = 1011;  // quality 1; 1015 is quality 5
  static constexpr int32_t kBestQualityLevel = 5;

  static constexpr int32_t kDrawStandard = 0;
  static constexpr int32_t kDrawDirectX = 1;

  // ===== The object and its interfaces ======================================

  // A control with one reference, settings read, no window.
  // `options` reaches the Visualization (tests give their own plug-in folder
  // or play data).
  static RAVevUdared* Create(Visualization::Options options = {});
  // The class factory's creation function.
  static HRESULT CreateInstance(const Guid& iid, void** object);

  // The most recently constructed control, until any control is destroyed;
  // null then. The settings dialog reaches the control through it.
  static RAVevUdared* Live();

  HRESULT QueryInterface(const Guid& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT Invoke(int32_t dispId, DispatchKind kind, const Variant* args, uint32_t argCount,
                 Variant* result) override;

  HRESULT Activate(QWidget* parent) override;
  HRESULT Deactivate() override;
  QWidget* Window() override;
  HRESULT ShowOther(int32_t which) override;
  HRESULT SetLocked(int32_t locked) override;
  int32_t Locked() override { return locked_; }
  const char* Problem() override { return problem_.c_str(); }

  // ===== Window messages (called by the window on its thread) ===============

  // WM_CREATE: the window exists; the refresh thread starts on it.
  void OnCreate(CRAVevUdaredWindow* window);
  // WM_DESTROY: the window is going (also when its parent destroys it).
  void OnDestroy();
  // WM_SIZE with the client size in pixels.
  void OnSize(int32_t width, int32_t height);
  void OnTimer(int id);
  void OnRButtonUp(QPoint position);
  void OnLButtonDown();
  void OnLButtonDblClk();
  // A registered message or the control's own; its result.
  intptr_t OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // WM_PAINT.
  void OnPaint();

  // ===== Operations for the menu, the settings dialog and the editor ========

  // The render size follows the window size and the quality; the
  // Visualization gets its frame rectangle; the presenter is dropped.
  void RecomputeRenderSize();
  // Makes `script` current: one .kxv file, or a folder followed by "*.*"
  // (every visualization file below it, one shown at random, another every
  // cycle period).
  void LoadScript(const std::string& script);
  // Shows file `index` of the current script, its name over the picture
  // for a moment. False when the file cannot be shown: the line saying why
  // takes the place of the picture.
  bool SelectScript(int32_t index);

  // The menu message: fills `menu` with the control's entries (0 for a null
  // menu, else 1); carries out `selection` (1 for the control's ids, else 0).
  intptr_t BuildMenu(MenuBuilder* menu);
  intptr_t RunMenuCommand(const MenuSelection* selection);

  // Opens the editor for a control in a window of its own (its parent the
  // control's window); the editor installs it. Without one, the editor
  // command only stops cycling.
  using EditorOpener =
      std::function<std::unique_ptr<QWidget>(RAVevUdared& control, QWidget* parent)>;
  static void SetEditorOpener(EditorOpener opener);
  // The editor's window while it exists, else null.
  QWidget* Editor() const { return editor_.data(); }
  // The editor's say before another file takes the place of the
  // visualization it edits: for a choice (the menu, a key, the editor's own
  // Open) it may ask the user; for the cycle it answers without a question.
  // False keeps the visualization as it is. Empty: always replaced.
  enum class Replacement { kChoice, kCycle };
  using ReplaceGuard = std::function<bool(Replacement)>;
  void SetReplaceGuard(ReplaceGuard guard) { replaceGuard_ = std::move(guard); }

  // Every visualization file (extension "kxv" or "milk", any case) below `folder`, in
  // any depth, in the order the file system lists them.
  static std::vector<std::string> VisualizationFiles(const std::string& folder);

  // Equal values change nothing; otherwise the field and the registry take
  // the value and, with a non-zero `post`, the render size is settled anew.
  void SetDrawMethod(int32_t value, int32_t post);
  void SetShowFps(int32_t value, int32_t post);
  void SetScriptCycleMs(int32_t value, int32_t post);
  int32_t GetScriptCycleMs() const { return cycleMs_; }
  // Automatic quality (0 off, 1 on): the render size steps down while frames
  // are slower than the player's refresh interval and back up to the chosen
  // quality when there is room; the chosen quality is never written by it.
  void SetAutoQuality(int32_t value, int32_t post);
  int32_t AutoQualityOn() const { return autoQualityOn_; }
  // The quality level frames render at now.
  int32_t RenderQuality() const;
  // Transitions between files of a script: milliseconds (0: a cut) and style.
  void SetTransitionMs(int32_t value, int32_t post);
  int32_t TransitionMs() const { return transitionMs_; }
  void SetTransitionStyle(int32_t value, int32_t post);
  int32_t TransitionStyle() const { return transitionStyle_; }
  const Transition& CurrentTransition() const { return transition_; }
  // "Smooth Scaling": 1 stretches frames smaller than the window with
  // bilinear filtering, by either draw method; 0 (the default) samples the
  // nearest pixel.
  void SetSmoothScaling(int32_t value, int32_t post);
  int32_t SmoothScaling() const { return smoothScaling_; }

  // The visibility test of the window: 0 gone or fully covered, 1 fully
  // visible, -1 partly covered.
  int32_t VisibilityTest() const;

  Visualization& GetVisualization() { return visualization_; }
  int32_t DisplayQuality() const { return displayQuality_; }
  int32_t DrawMethod() const { return drawMethod_; }
  int32_t ShowFps() const { return showFps_; }
  // "Flash Guard": 1 (the default) shows frames through the photosensitivity guard.
  int32_t FlashGuardOn() const { return flashGuardOn_; }
  int32_t RenderWidth() const { return renderWidth_; }
  int32_t RenderHeight() const { return renderHeight_; }
  int32_t FirstPaint() const { return firstPaint_; }
  const std::vector<std::string>& ScriptFiles() const { return scriptFiles_; }
  int32_t ScriptIndex() const { return scriptIndex_; }
  const IRefreshThread* GetRefreshThread() const { return refreshThread_.get(); }
  // The draw method's presenter, made on the first paint that shows a frame;
  // null before it and after a change of render size.
  const Presenter* CurrentPresenter() const { return presenter_.get(); }
  // The folder whose visualization files the default script cycles through:
  // the control module's folder, canonical, ending with "/".
  const std::string& VisualizationRoot() const { return root_; }
  void SetVisualizationRoot(const std::string& root) { root_ = root; }

  // The line over the picture (a name or a problem), "" when none; for tests.
  std::string NoticeText() const;

  // How often this control showed its own context menu, for tests.
  int32_t OwnMenusShown() const { return ownMenusShown_; }

 private:
  explicit RAVevUdared(Visualization::Options options);
  ~RAVevUdared();

  void FirstPaintSteps();
  // Automatic quality's judgement of the frame drawn since `started`.
  void JudgeFrameTime(std::chrono::steady_clock::time_point started);
  void ShowOwnMenu(QPoint screenPosition);
  static EditorOpener& EditorOpenerSlot();
  bool ParentIsWebPage() const;
  // The line in place of the picture, to the window and to the host; "" clears it.
  void SetProblem(const std::string& problem);
  // "cannot show NAME: REASON" for the last failed load of `path`.
  std::string CannotShow(const std::string& path) const;
  // After each frame: a reload of the shown file that failed and emptied the
  // tree puts the line up; a frame drawn again after it takes it down.
  void FollowReloads(int32_t drawn);
  // Arms the cycle timer when the script has several files and no lock holds.
  void ArmCycle();

  // ===== Fields =============================================================

  std::atomic<uint32_t> refs_{1};
  CRAVevUdaredWindow* window_ = nullptr;
  Visualization visualization_;
  // The editor's window. A Qt child of the control's window (so it goes when
  // that window goes); the control deletes it otherwise.
  QPointer<QWidget> editor_;
  ReplaceGuard replaceGuard_;
  int32_t displayQuality_ = 3;
  int32_t firstPaint_ = 1;
  int32_t showFps_ = 0;
  std::unique_ptr<IRefreshThread> refreshThread_;
  std::unique_ptr<Presenter> presenter_;
  int32_t drawMethod_ = kDrawStandard;
  // The method presenter_ was made for.
  int32_t presenterMethod_ = kDrawStandard;
  int32_t renderWidth_ = 0;
  int32_t renderHeight_ = 0;
  std::vector<std::string> scriptFiles_;
  int32_t locked_ = 0;
  int32_t showNames_ = DisplaySettings::kDefaultShowNames;
  std::string problem_;
  // FailedLoads() as last seen, whether a reload failed since the file was
  // chosen, and whether the line up now came from one.
  uint64_t failedLoadsSeen_ = 0;
  bool reloadFailed_ = false;
  bool reloadProblem_ = false;
  // A child of the window, going with it.
  QPointer<DisplayNotice> notice_;
  int32_t scriptIndex_ = 0;
  int32_t cycleMs_ = 10000;
  int32_t autoQualityOn_ = 0;
  AutoQuality autoQuality_;
  // The refresh interval the player paces frames by, in milliseconds.
  int32_t refreshIntervalMs_ = 33;
  int32_t transitionMs_ = 0;
  int32_t transitionStyle_ = 0;
  Transition transition_;
  // Whether the window has shown a frame of the current visualization.
  bool shownFrame_ = false;
  // Between the frame drawn and the frame shown, so that the visualization's
  // own buffers stay as it drew them.
  int32_t flashGuardOn_ = 1;
  FlashGuard flashGuard_;
  int32_t smoothScaling_ = 0;

  std::string root_;
  uint32_t displayEventMessage_ = 0;
  uint32_t menuMessage_ = 0;
  int32_t ownMenusShown_ = 0;
};

}  // namespace sondrel
