/*
 * A display control that shows a visualization in a Qt window and chooses which scripts it shows.
 * The constructor reads the display settings; Activate creates the window, OnCreate starts a
 * refresh thread, and OnDestroy stops it. Window events arrive as OnPaint, OnTimer, the mouse
 * handlers and OnMessage. The first paint loads the stored script, either one file or a folder
 * followed by "*.*" whose visualization files a timer cycles at random. Each paint renders a
 * frame, passes it through a transition and the optional flash guard, and hands it to the
 * presenter of the current draw method. Problems show as a notice over the picture and are posted
 * to a parent that is not a web page.
 */
#include "host/ravevudared.h"

#include <QGuiApplication>
#include <QImage>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "bitmap/dib.h"
#include "engine/display_quality.h"
#include "host/control_module.h"
#include "host/control_window.h"
#include "host/direct_draw_presenter.h"
#include "host/display_notice.h"
#include "host/frame_stretch.h"
#include "host/display_settings.h"
#include "host/qt_window_service.h"
#include "host/window_message.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "platform/thread.h"
#include "platform/window_service.h"

namespace sondrel {
namespace {

// The live control. Only the window thread of a control writes it, and all
// controls of one process live on the application's thread.
std::atomic<RAVevUdared*> liveControl{nullptr};

// A script whose name and extension equal this, ignoring case, names every visualization under its
// folder rather than one file.
constexpr char kAllFilesPattern[] = "*.*";
constexpr char kVisualizationExtension[] = "kxv";
constexpr char kPresetExtension[] = "milk";
// Paths in name order without regard to ASCII case.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  // Each byte is cast to unsigned char before tolower, so bytes above 127 stay in tolower's range.
  // Example: "b.kxv" sorts before "C.kxv".
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

// x in the low word, y in the high word, each cut to 16 bits.
intptr_t PackPosition(QPoint position) {
  // Example: (-1, 2) packs as x 0xFFFF and y 0x0002, giving 0x0002FFFF; negative coordinates keep
  // their low 16 bits.
  const uint32_t x = static_cast<uint32_t>(position.x()) & 0xFFFFu;
  const uint32_t y = static_cast<uint32_t>(position.y()) & 0xFFFFu;
  return static_cast<intptr_t>((y << 16) | x);
}

// The presenter of draw method `method` for `window`, whose line over the
// picture is `notice`.
std::unique_ptr<Presenter> MakePresenter(int32_t method, QWidget* window, DisplayNotice* notice) {
  // Any other method value, including unknown ones, gets the blank presenter.
  if (method == RAVevUdared::kDrawStandard) return std::make_unique<StandardPresenter>(window);
  if (method == RAVevUdared::kDrawDirectX) {
    return std::make_unique<DirectDrawPresenter>(window, notice);
  }
  return std::make_unique<BlankPresenter>(window);
}

}  // namespace

// ===== The object and its interfaces ========================================

std::vector<std::string> RAVevUdared::VisualizationFiles(const std::string& folder) {
  std::vector<std::string> files;
  // An empty folder searches the current directory.
  const std::string root = folder.empty() ? std::string("./") : folder;
  for (std::string& path : ListFilesRecursive(root)) {
    // Both visualization and preset files are listed.
    if (!HasExtension(path, kVisualizationExtension) && !HasExtension(path, kPresetExtension)) {
      continue;
    }
    // A pipe or a device named like a visualization is nothing to load.
    FileInfo info;
    // A path that FindFile cannot describe is skipped as well.
    if (!FindFile(path, &info) || !info.isRegular) continue;
    // Menu paths separate their levels with "\": a name holding one would
    // be chosen as a file that is not there.
    if (path.find('\\', root.size()) != std::string::npos) {
      // Static, so the warning is printed at most once per process, whatever the number of
      // controls or calls.
      static std::atomic<bool> said{false};
      if (!said.exchange(true)) {
        std::fprintf(stderr,
                     "sondrel: visualization files whose names hold a backslash are left out "
                     "of the menu (first: %s)\n",
                     path.c_str());
      }
      continue;
    }
    files.push_back(std::move(path));
  }
  return files;
}

RAVevUdared* RAVevUdared::Create(Visualization::Options options) {
  return new RAVevUdared(std::move(options));
}

HRESULT RAVevUdared::CreateInstance(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // nothrow new, so running out of memory answers E_OUTOFMEMORY instead of throwing.
  RAVevUdared* control = new (std::nothrow) RAVevUdared(Visualization::Options{});
  if (control == nullptr) return E_OUTOFMEMORY;
  const HRESULT result = control->QueryInterface(iid, object);
  // Released whether or not QueryInterface succeeded; on success the caller keeps the reference
  // QueryInterface added.
  control->Release();
  return result;
}

RAVevUdared* RAVevUdared::Live() { return liveControl.load(); }

RAVevUdared::RAVevUdared(Visualization::Options options)
    : visualization_(std::move(options)), root_(ControlModule::ModuleFolder()) {
  ControlModule::ObjectCreated();
  // The newest control replaces any earlier one as the live control.
  liveControl.store(this);
  // Both ids are registered by name; OnMessage ignores a menu id of 0.
  displayEventMessage_ = RegisterWindowMessage(kDisplayEventMessageName);
  menuMessage_ = RegisterWindowMessage(kMenuMessageName);
  displayQuality_ = DisplaySettings::ReadDisplayQuality();
  drawMethod_ = DisplaySettings::ReadNumber(DisplaySettings::kDrawMethod,
                                            DisplaySettings::kDefaultDrawMethod);
  showFps_ =
      DisplaySettings::ReadNumber(DisplaySettings::kShowFps, DisplaySettings::kDefaultShowFps);
  cycleMs_ = DisplaySettings::ReadNumber(DisplaySettings::kScriptCycleMs,
                                         DisplaySettings::kDefaultScriptCycleMs);
  // 0 (unset): no limit; a layer that throws on 3 frames in a row stops anyway.
  visualization_.SetLayerTimeLimitMs(DisplaySettings::ReadNumber(
      DisplaySettings::kLayerTimeLimitMs, DisplaySettings::kDefaultLayerTimeLimitMs));
  visualization_.SetRenderThreads(DisplaySettings::ReadNumber(
      DisplaySettings::kRenderThreads, DisplaySettings::kDefaultRenderThreads));
  autoQualityOn_ = DisplaySettings::ReadNumber(DisplaySettings::kAutoQuality,
                                               DisplaySettings::kDefaultAutoQuality);
  // Automatic quality starts from the stored quality level.
  autoQuality_.Choose(displayQuality_);
  refreshIntervalMs_ = ReadRefreshSleepMs();
  transitionMs_ = DisplaySettings::ReadNumber(DisplaySettings::kTransitionMs,
                                              DisplaySettings::kDefaultTransitionMs);
  transitionStyle_ = DisplaySettings::ReadNumber(DisplaySettings::kTransitionStyle,
                                                 DisplaySettings::kDefaultTransitionStyle);
  flashGuardOn_ = DisplaySettings::ReadNumber(DisplaySettings::kFlashGuard,
                                              DisplaySettings::kDefaultFlashGuard);
  smoothScaling_ = DisplaySettings::ReadNumber(DisplaySettings::kSmoothScaling,
                                               DisplaySettings::kDefaultSmoothScaling);
  showNames_ =
      DisplaySettings::ReadNumber(DisplaySettings::kShowNames, DisplaySettings::kDefaultShowNames);
  // Makes the first OnPaint run FirstPaintSteps, which loads the stored script.
  firstPaint_ = 1;
}

RAVevUdared::~RAVevUdared() {
  if (window_ != nullptr) delete window_;  // runs OnDestroy
  // Stopped again here for a control destroyed without a window.
  refreshThread_.reset();
  delete editor_.data();
  presenter_.reset();
  liveControl.store(nullptr);
  ControlModule::ObjectDestroyed();
}

HRESULT RAVevUdared::QueryInterface(const Guid& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // All three identifiers hand out the same interface pointer.
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IRAVevUdared) {
    *object = static_cast<IRAVevUdared*>(this);
  } else if (iid == IID_IInPlaceDisplay) {
    *object = static_cast<IInPlaceDisplay*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Every interface handed out adds a reference, which the caller must release.
  AddRef();
  return S_OK;
}

uint32_t RAVevUdared::AddRef() { return refs_.fetch_add(1) + 1; }

uint32_t RAVevUdared::Release() {
  const uint32_t count = refs_.fetch_sub(1) - 1;
  // The last Release deletes the object, so it must come from new, as Create and CreateInstance
  // make it.
  if (count == 0) delete this;
  return count;
}

// The control has no dispatch members: every call answers DISP_E_MEMBERNOTFOUND.
HRESULT RAVevUdared::Invoke(int32_t, DispatchKind, const Variant*, uint32_t, Variant*) {
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT RAVevUdared::Activate(QWidget* parent) {
  if (parent == nullptr) return E_INVALIDARG;
  // A second Activate while a window exists creates nothing and answers S_FALSE.
  if (window_ != nullptr) return S_FALSE;
  // The engine's automation link finds the player's frame window through
  // the window service; a player may have installed its own.
  EnsureQtWindowService();
  auto* window = new CRAVevUdaredWindow(this, parent);
  // OnCreate runs before show, so the notice and refresh thread exist before the first paint.
  OnCreate(window);
  window->show();
  return S_OK;
}

HRESULT RAVevUdared::Deactivate() {
  if (window_ == nullptr) return S_FALSE;
  delete window_;  // runs OnDestroy
  return S_OK;
}

QWidget* RAVevUdared::Window() { return window_; }

// ===== Window messages ======================================================

void RAVevUdared::OnCreate(CRAVevUdaredWindow* window) {
  window_ = window;
  window_->setWindowTitle(QString::fromLatin1(kWindowText));
  notice_ = new DisplayNotice(window_);
  // One refresh thread per window, started at the lowest priority on the window's link.
  refreshThread_ = std::make_unique<RefreshThread>();
  refreshThread_->Start(window_->Link(), THREAD_PRIORITY_LOWEST);
}

void RAVevUdared::OnDestroy() {
  // Stopped before the presenter and window go away.
  refreshThread_.reset();  // stops the thread and waits for it
  presenter_.reset();
  if (editor_ != nullptr && editor_->isVisible()) editor_->close();
  // Reset so that activating again reloads the stored script.
  firstPaint_ = 1;
  window_ = nullptr;
}

void RAVevUdared::OnSize(int32_t width, int32_t height) {
  // A zero width or height starts no relayout.
  if (window_ == nullptr || width == 0 || height == 0) return;
  // Each size change restarts the timer, so a drag that sends many sizes ends in one relayout,
  // kResizeSettleMs after the last.
  window_->KillTimer(kResizeTimer);
  window_->SetTimer(kResizeTimer, kResizeSettleMs);
}

void RAVevUdared::OnTimer(int id) {
  if (window_ == nullptr) return;
  if (id == kResizeTimer) {
    window_->KillTimer(kResizeTimer);
    // Posted, so the relayout runs later from the queue through OnMessage.
    PostWidgetMessage(window_, kRelayoutMessage, 0, 0);
  } else if (id == kCycleTimer) {
    // The cycle timer fires once; ArmCycle below arms it again.
    window_->KillTimer(kCycleTimer);
    // The cycle waits while the editor holds unsaved changes.
    const bool mayReplace = !replaceGuard_ || replaceGuard_(Replacement::kCycle);
    if (!scriptFiles_.empty() && mayReplace) {
      // The random pick may choose the file already shown.
      scriptIndex_ = static_cast<int32_t>(Random::Draw() % scriptFiles_.size());
      SelectScript(scriptIndex_);
    }
    // Re-armed even when the guard refused, so the cycle tries again after another cycleMs_.
    ArmCycle();
  }
}

bool RAVevUdared::ParentIsWebPage() const {
  const QWidget* parent = window_ != nullptr ? window_->parentWidget() : nullptr;
  // Only the first kClassNameChars - 1 characters are compared, ignoring case.
  const QString className = WindowClassName(parent).left(kClassNameChars - 1);
  return className.compare(QString::fromLatin1(kWebPageClass), Qt::CaseInsensitive) == 0;
}

void RAVevUdared::OnRButtonUp(QPoint position) {
  if (window_ == nullptr) return;
  // Coordinates are kept to 16 bits each, so -1 becomes 65535.
  const QPoint client(position.x() & 0xFFFF, position.y() & 0xFFFF);
  const QPoint screen = window_->mapToGlobal(client);
  QWidget* parent = window_->parentWidget();
  if (parent == nullptr) return;
  // An ordinary parent gets the right click with the packed screen position; on a web page the
  // control shows its own menu.
  if (!ParentIsWebPage()) {
    PostWidgetMessage(parent, displayEventMessage_, kDisplayEventRightClick, PackPosition(screen));
    return;
  }
  ShowOwnMenu(screen);
}

void RAVevUdared::OnLButtonDown() {
  if (window_ != nullptr) window_->setFocus(Qt::MouseFocusReason);
}

void RAVevUdared::OnLButtonDblClk() {
  if (window_ == nullptr) return;
  QWidget* parent = window_->parentWidget();
  // Double clicks are reported only to a parent that is not a web page.
  if (parent == nullptr || ParentIsWebPage()) return;
  PostWidgetMessage(parent, displayEventMessage_, kDisplayEventDoubleClick, 0);
}

intptr_t RAVevUdared::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == kRelayoutMessage) {
    RecomputeRenderSize();
    return 1;
  }
  // A menu id of 0 would match any message numbered 0, so it is excluded.
  if (message == menuMessage_ && message != 0) {
    // lParam carries the builder or selection pointer for the menu request that wParam names.
    if (wParam == kMenuBuild) return BuildMenu(reinterpret_cast<MenuBuilder*>(lParam));
    if (wParam == kMenuCommand)
      return RunMenuCommand(reinterpret_cast<const MenuSelection*>(lParam));
  }
  // Any other message answers 0.
  return 0;
}

// ===== Painting =============================================================

void RAVevUdared::FirstPaintSteps() {
  // A pending resize is dropped because the render size is computed here.
  window_->KillTimer(kResizeTimer);
  RecomputeRenderSize();
  // The default is every visualization found under the module's folder.
  const std::string script =
      DisplaySettings::ReadText(DisplaySettings::kCurrentScript, root_ + kAllFilesPattern);
  LoadScript(script);
  // Only a folder pattern can leave the list empty, since a single file is always listed.
  if (scriptFiles_.empty() && script != root_ + kAllFilesPattern) {
    // A folder chosen once that holds no visualizations now: say so rather
    // than stay black, and cycle them all from the next start.
    SetProblem("cannot show " + SplitPath(script).folder + ": no visualization files there");
    DisplaySettings::WriteText(DisplaySettings::kCurrentScript, root_ + kAllFilesPattern);
  }
  firstPaint_ = 0;
}

int32_t RAVevUdared::VisibilityTest() const {
  if (window_ == nullptr) return 0;
  // The presenter's surface lies over the whole window; what of the window
  // can be seen is what of the surface can be seen.
  const QWidget* shown = window_;
  if (presenter_ != nullptr && presenter_->Surface() != nullptr) shown = presenter_->Surface();
  const QRegion visible = shown->visibleRegion();
  if (visible.isEmpty()) return 0;
  if (visible.rectCount() == 1 && visible.boundingRect() == shown->rect()) return 1;
  return -1;
}

void RAVevUdared::OnPaint() {
  if (window_ == nullptr) return;
  const int32_t clientWidth = window_->width();
  const int32_t clientHeight = window_->height();
  if (firstPaint_ == 1) FirstPaintSteps();
  // Checked again, so nothing below runs if the first-paint steps left no window.
  if (window_ == nullptr) return;

  const int32_t visibility = VisibilityTest();
  // The link is told the visibility before an early return, so it learns of a hidden window too.
  window_->Link()->SetVisibility(visibility);
  if (visibility == 0) return;

  const auto started = std::chrono::steady_clock::now();
  const PixelRect frame{0, 0, renderWidth_, renderHeight_};
  // A negative draw result marks a failed frame, which FollowReloads turns into a problem notice.
  FollowReloads(visualization_.RenderFrame(frame, showFps_));
  // The frame to show: the new visualization's, or a transition into it.
  const CDib* shown =
      transition_.Shown(visualization_.RootBuffer().CurrentBitmap(), GetTickCount());
  if (flashGuardOn_ != 0) shown = flashGuard_.Filter(shown, GetTickCount());
  // Lets the next SelectScript start a transition from this frame.
  shownFrame_ = true;

  // A presenter is made when the draw method changed or after RecomputeRenderSize dropped it.
  if (presenter_ == nullptr || presenterMethod_ != drawMethod_) {
    presenter_ = MakePresenter(drawMethod_, window_, notice_.data());
    presenterMethod_ = drawMethod_;
  }
  // The frame rendered at render size is stretched to the window's client size.
  presenter_->Present(
      shown, renderWidth_, renderHeight_,
      SmoothStretch(smoothScaling_, renderWidth_, renderHeight_, clientWidth, clientHeight));
  JudgeFrameTime(started);
}

void RAVevUdared::JudgeFrameTime(std::chrono::steady_clock::time_point started) {
  // The measured time covers rendering, the transition, the flash guard and presenting.
  if (autoQualityOn_ == 0) return;
  const double frameMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // A true answer means the quality level changed, so a relayout is posted to follow it.
  if (autoQuality_.OnFrame(GetTickCount(), frameMs, refreshIntervalMs_)) {
    PostWidgetMessage(window_, kRelayoutMessage, 0, 0);
  }
}

void RAVevUdared::RecomputeRenderSize() {
  if (window_ == nullptr) return;
  const QRect rect = window_->geometry();
  const RenderSize size = RenderSizeFor(rect.width(), rect.height(), RenderQuality());
  renderWidth_ = size.width;
  renderHeight_ = size.height;
  visualization_.SetFrameRect(PixelRect{0, 0, renderWidth_, renderHeight_});
  // Dropped so that the next paint makes a presenter for the new size.
  presenter_.reset();
}

int32_t RAVevUdared::RenderQuality() const {
  return autoQualityOn_ != 0 ? autoQuality_.Level() : displayQuality_;
}

// ===== Scripts ==============================================================

void RAVevUdared::LoadScript(const std::string& script) {
  // A refusal keeps everything as it was, the cycle timer included.
  if (replaceGuard_ && !replaceGuard_(Replacement::kChoice)) return;
  // The timer stops while the list changes; ArmCycle re-arms it at the end.
  if (window_ != nullptr) window_->KillTimer(kCycleTimer);
  const PathParts parts = SplitPath(script);
  scriptFiles_.clear();
  if (EqualsIgnoreCase(parts.name + parts.extension, kAllFilesPattern)) {
    scriptFiles_ = VisualizationFiles(parts.drive + parts.folder);
  } else {
    scriptFiles_.push_back(script);
  }
  Random::Seed(GetTickCount());
  // With nothing listed, the stored script stays unchanged and no cycle is armed.
  if (scriptFiles_.empty()) return;
  scriptIndex_ = static_cast<int32_t>(Random::Draw() % scriptFiles_.size());
  // Stored before the first file is tried.
  DisplaySettings::WriteText(DisplaySettings::kCurrentScript, script);
  // Only a single-file choice falls back; a folder keeps its choice and the cycle moves on to
  // another file.
  if (!SelectScript(scriptIndex_) && scriptFiles_.size() == 1) {
    // A file that cannot be shown (gone, unreadable, not a visualization)
    // would leave every later start black: the next start cycles them all.
    DisplaySettings::WriteText(DisplaySettings::kCurrentScript, root_ + kAllFilesPattern);
  }
  ArmCycle();
}

bool RAVevUdared::SelectScript(int32_t index) {
  // An index out of range changes nothing and counts as success.
  if (index < 0 || static_cast<size_t>(index) >= scriptFiles_.size()) return true;
  if (replaceGuard_ && !replaceGuard_(Replacement::kChoice)) return true;
  // The last frame shown of the old file gives way to the new file's frames.
  if (shownFrame_ && transitionMs_ > 0) {
    transition_.Start(visualization_.RootBuffer().CurrentBitmap(), transitionMs_, transitionStyle_,
                      GetTickCount());
  }
  shownFrame_ = false;
  const std::string& path = scriptFiles_[static_cast<size_t>(index)];
  const PathParts parts = SplitPath(path);
  const int32_t loaded = visualization_.Load(path);
  // The failure count is taken now, so FollowReloads reacts only to failures after this load.
  failedLoadsSeen_ = visualization_.FailedLoads();
  reloadFailed_ = false;
  reloadProblem_ = false;
  if (loaded != 0) {
    SetProblem(CannotShow(path));
    return false;
  }
  SetProblem("");
  if (notice_ != nullptr && showNames_ != 0) {
    // The name shows at the bottom for kNameShownMs when names are enabled.
    notice_->Show(QString::fromStdString(parts.name), DisplayNotice::Place::kBottom, kNameShownMs);
  }
  return true;
}

std::string RAVevUdared::CannotShow(const std::string& path) const {
  const PathParts parts = SplitPath(path);
  const std::string reason = visualization_.LoadFoundNoVisualization() ? "not a visualization file"
                                                                       : visualization_.LoadError();
  return "cannot show " + parts.name + parts.extension + ": " + reason;
}

void RAVevUdared::FollowReloads(int32_t drawn) {
  const uint64_t failed = visualization_.FailedLoads();
  // Example: the count rising from 3 to 4 marks a failed reload; the next negative draw shows the
  // problem, and a later successful draw clears it.
  if (failed != failedLoadsSeen_) {
    failedLoadsSeen_ = failed;
    reloadFailed_ = true;
  }
  if (drawn < 0 && reloadFailed_) {
    SetProblem(CannotShow(visualization_.Path()));
    reloadProblem_ = true;
  } else if (drawn >= 0 && reloadProblem_) {
    reloadProblem_ = false;
    reloadFailed_ = false;
    SetProblem("");
  }
}

void RAVevUdared::SetProblem(const std::string& problem) {
  // Repeating the same problem does nothing, so per-frame calls neither re-show the notice nor
  // post again.
  if (problem == problem_) return;
  problem_ = problem;
  if (notice_ != nullptr) {
    if (problem_.empty())
      notice_->Clear();
    else
      notice_->Show(QString::fromStdString(problem_), DisplayNotice::Place::kMiddle, 0);
  }
  QWidget* parent = window_ != nullptr ? window_->parentWidget() : nullptr;
  if (parent != nullptr && !ParentIsWebPage()) {
    // The parent hears of every change, the clearing of a problem included.
    PostWidgetMessage(parent, displayEventMessage_, kDisplayEventProblem, 0);
  }
}

std::string RAVevUdared::NoticeText() const {
  return notice_ != nullptr ? notice_->Text().toStdString() : std::string();
}

void RAVevUdared::ArmCycle() {
  if (window_ == nullptr) return;
  // The cycle runs only with more than one file and no lock.
  if (scriptFiles_.size() > 1 && locked_ == 0) {
    window_->SetTimer(kCycleTimer, cycleMs_);
  } else {
    window_->KillTimer(kCycleTimer);
  }
}

HRESULT RAVevUdared::ShowOther(int32_t which) {
  if (window_ == nullptr) return E_UNEXPECTED;
  // One chosen file steps through all visualizations; the stored choice
  // stays, and nothing cycles until the lock is taken off.
  if (scriptFiles_.size() <= 1) {
    std::vector<std::string> all = VisualizationFiles(root_);
    if (all.empty()) return S_FALSE;
    scriptFiles_ = std::move(all);
    if (locked_ == 0) locked_ = 1;
  }
  // Name order, case ignored: the cycle's own order is the file system's.
  std::vector<size_t> order(scriptFiles_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Indices are sorted instead of the list itself, so the cycle keeps file-system order; names
  // equal ignoring case keep that order.
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    return LessIgnoringCase(scriptFiles_[a], scriptFiles_[b]);
  });
  const std::string& shown = visualization_.Path();
  const auto at =
      std::find_if(order.begin(), order.end(), [&](size_t i) { return scriptFiles_[i] == shown; });
  const size_t count = order.size();
  size_t next = 0;
  if (which == kOtherRandom) {
    // One file that is already shown leaves nothing else to pick.
    if (count < 2 && at != order.end()) return S_FALSE;
    do {
      next = static_cast<size_t>(Random::Draw() % count);
    } while (at != order.end() && order[next] == *at);
  } else if (at == order.end()) {
    // When the shown file is not listed, Previous goes to the last file and Next to the first.
    next = which == kOtherPrevious ? count - 1 : 0;
  } else {
    if (count < 2) return S_FALSE;
    const size_t position = static_cast<size_t>(at - order.begin());
    // Example: with 5 files at position 0, Previous gives (0 + 4) % 5 = 4 and Next gives 1.
    next = which == kOtherPrevious ? (position + count - 1) % count : (position + 1) % count;
  }
  scriptIndex_ = static_cast<int32_t>(order[next]);
  SelectScript(scriptIndex_);
  ArmCycle();
  return S_OK;
}

HRESULT RAVevUdared::SetLocked(int32_t locked) {
  // Any nonzero value locks.
  locked_ = locked != 0 ? 1 : 0;
  ArmCycle();
  // The name is shown again only when no problem is showing and names are enabled.
  if (notice_ != nullptr && problem_.empty() && showNames_ != 0) {
    const QString name = QString::fromStdString(SplitPath(visualization_.Path()).name);
    notice_->Show(locked_ != 0 ? QStringLiteral("%1 (locked)").arg(name) : name,
                  DisplayNotice::Place::kBottom, kNameShownMs);
  }
  return S_OK;
}

// ===== Settings =============================================================

void RAVevUdared::SetDrawMethod(int32_t value, int32_t post) {
  // As in each setter below, an unchanged value writes nothing; a nonzero `post` queues a
  // relayout.
  if (value == drawMethod_) return;
  drawMethod_ = value;
  DisplaySettings::WriteNumber(DisplaySettings::kDrawMethod, value);
  if (post != 0) PostWidgetMessage(window_, kRelayoutMessage, 0, 0);
}

void RAVevUdared::SetAutoQuality(int32_t value, int32_t post) {
  // The refresh interval is re-read on every call, even when the value is unchanged.
  refreshIntervalMs_ = ReadRefreshSleepMs();
  if (value == autoQualityOn_) return;
  autoQualityOn_ = value;
  autoQuality_.Choose(displayQuality_);
  DisplaySettings::WriteNumber(DisplaySettings::kAutoQuality, value);
  if (post != 0) PostWidgetMessage(window_, kRelayoutMessage, 0, 0);
}

void RAVevUdared::SetTransitionMs(int32_t value, int32_t post) {
  // Clamped to 0..Transition::kMaximumMs; for example, -5 becomes 0.
  if (value < 0) value = 0;
  if (value > Transition::kMaximumMs) value = Transition::kMaximumMs;
  if (value == transitionMs_) return;
  transitionMs_ = value;
  // Setting 0 stops a transition that is running, at once.
  if (value == 0) transition_.Stop();
  DisplaySettings::WriteNumber(DisplaySettings::kTransitionMs, value);
  if (post != 0) PostWidgetMessage(window_, kRelayoutMessage, 0, 0);
}

void RAVevUdared::SetTransitionStyle(int32_t value, int32_t post) {
  if (value == transitionStyle_) return;
  transitionStyle_ = value;
  DisplaySettings::WriteNumber(DisplaySettings::kTransitionStyle, value);
  if (post != 0) PostWidgetMessage(window_, kRelayoutMessage, 0, 0);
}

void RAVevUdared::SetShowFps(int32_t value, int32_t post) {
  if (value == showFps_) return;
  showFps_ = value;
  DisplaySettings::WriteNumber(DisplaySettings::kShowFps, value);
  if (post != 0) PostWidgetMessage(window_, kRelayoutMessage, 0, 0);
}

void RAVevUdared::SetSmoothScaling(int32_t value, int32_t post) {
  if (value == smoothScaling_) return;
  smoothScaling_ = value;
  DisplaySettings::WriteNumber(DisplaySettings::kSmoothScaling, value);
  if (post != 0) PostWidgetMessage(window_, kRelayoutMessage, 0, 0);
}

void RAVevUdared::SetScriptCycleMs(int32_t value, int32_t post) {
  if (value == cycleMs_) return;
  cycleMs_ = value;
  DisplaySettings::WriteNumber(DisplaySettings::kScriptCycleMs, value);
  if (post != 0) PostWidgetMessage(window_, kRelayoutMessage, 0, 0);
}

}  // namespace sondrel
