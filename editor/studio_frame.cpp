/*
 * The editor's main window: a tree of the visualization's layers, a property list for the selected
 * layer, a frame-rate label, menus and a tool bar. Selecting a tree item loads that layer's
 * properties into rows whose texts the list edits in place. A timer calls Apply every kTimerMs;
 * Apply compares the texts with a snapshot, writes any change into the layer under the
 * visualization's lock and pushes a PropertyStep. Insert, Remove and Move change the tree and push
 * LayerMoveSteps that name layers by path. After an undo or redo, the steps set stepped_ and
 * stepFocus_, and the frame rebuilds the tree around that layer. A generation number shows when
 * the visualization has replaced its tree; TreeReplaced then resets everything through OnLoaded,
 * and Save arranges for the read-back of its own file to keep the selection and the history.
 */
#include "editor/studio_frame.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDataStream>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QUndoCommand>

#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "editor/studio_icons.h"
#include "engine/visualization.h"
#include "engine/visualization_milk.h"
#include "host/control_module.h"
#include "host/display_settings.h"
#include "host/ravevudared.h"
#include "platform/ascii_case.h"
#include "platform/file.h"
#include "platform/registry.h"

namespace sondrel {

namespace {

// The item data role holding a tree item's Layer*.
constexpr int kLayerRole = Qt::UserRole;
// The version stamp of the saved bar states; a mismatch restores nothing.
constexpr int kBarStateVersion = 1;

// The texts the frame formats with one "%s"; the argument is shown literally.
QString FormatWith(const char* format, const QString& argument) {
  // QString::replace substitutes every "%s", and a '%' inside the argument is never read as a
  // format, unlike printf.
  QString text = QString::fromUtf8(format);
  return text.replace(QStringLiteral("%s"), argument);
}

// Dialog units of the window's layout in pixels, from the font's average
// character: a horizontal unit is a quarter of its width, a vertical one an
// eighth of its height.
class DialogUnits {
 public:
  // The average character width is the advance of the 52 letters divided by 52. For example, if
  // they measure 364 px the width is 7.0, and X(4) gives 7 px.
  explicit DialogUnits(const QFontMetrics& metrics)
      : width_(metrics.horizontalAdvance(
                   QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
               52.0),
        height_(metrics.height()) {}
  // Adding 0.5 and truncating rounds to the nearest pixel for non-negative units. With width 7.0,
  // X(91) = 159.25 + 0.5, truncated to 159.
  int X(int units) const { return static_cast<int>(units * width_ / 4 + 0.5); }
  int Y(int units) const { return static_cast<int>(units * height_ / 8 + 0.5); }
  // Each of the four values is converted on its own, so x + width may differ by a pixel from X(x +
  // width).
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
  }

 private:
  double width_;
  double height_;
};

// Names of rows whose text is an equation of the expression language.
bool IsEquationRow(const std::string& name) {
  static const char* const kNames[] = {"OnStart", "PerFrame", "OnBeat", "PerPoint",
                                       "Frame",   "Beat",     "Point"};
  // The "equation" test ignores ASCII case, but the listed names must match exactly:
  // "PerFrameEquation" matches, "perframe" does not.
  if (AsciiLowercase(name).find("equation") != std::string::npos) return true;
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// Holds the visualization's layers for the scope.
class LayersLock {
 public:
  // The constructor locks and the destructor unlocks, and copying is deleted, so each lock is
  // released exactly once, even on an early return.
  explicit LayersLock(Visualization& visualization) : visualization_(visualization) {
    visualization_.LockLayers();
  }
  ~LayersLock() { visualization_.UnlockLayers(); }
  LayersLock(const LayersLock&) = delete;
  LayersLock& operator=(const LayersLock&) = delete;

 private:
  Visualization& visualization_;
};

// A layer's place as list indices from the root; empty for no layer.
using TreePath = std::vector<int32_t>;

// Walks up from the layer, taking its index in its parent's list at each step. It stops at a layer
// without a parent, or whose parent has no list. For example, a layer at index 0 of the group at
// index 2 of the root gives {2, 0}. A null layer or the root gives the empty path.
TreePath PathOf(Layer* layer) {
  TreePath path;
  while (layer != nullptr && layer->Parent() != nullptr && layer->Parent()->List() != nullptr) {
    const int32_t index = layer->Parent()->List()->IndexOf(layer);
    // A layer missing from its parent's list has no valid path, so the whole path is dropped
    // rather than returned partly built.
    if (index < 0) return {};
    // Prepending keeps the order root-first, which GroupAt reads from the front.
    path.insert(path.begin(), index);
    layer = layer->Parent();
  }
  return path;
}

// The group `count` steps down `path` from the root (the root for 0), or null.
Layer* GroupAt(Visualization& visualization, const TreePath& path, size_t count) {
  // Stops after `count` steps or at the end of the path, whichever comes first. A step through a
  // layer without a list, or an index out of range, gives null.
  Layer* layer = &visualization.Root();
  for (size_t i = 0; i < count && i < path.size(); ++i) {
    LayerList* list = layer->List();
    if (list == nullptr || path[i] < 0 || path[i] >= list->Count()) return nullptr;
    layer = list->At(path[i]);
  }
  return layer;
}

// The layer at `path`, or null (also for the empty path).
Layer* LayerAtPath(Visualization& visualization, const TreePath& path) {
  // The empty path is checked here because GroupAt would answer it with the root.
  return path.empty() ? nullptr : GroupAt(visualization, path, path.size());
}

// The tree's kinds and component names, one line a layer: two trees of the
// same shape take the same paths.
void AddShape(Layer* group, int depth, std::string* out) {
  // One line per layer, indented by its depth in spaces: "group" for a group, the component's name
  // for a component, "?" for a layer with neither. strnlen caps the name at kComponentNameSize, so
  // it need not end in a zero.
  LayerList* list = group->List();
  for (int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
    Layer* layer = list->At(i);
    out->append(static_cast<size_t>(depth), ' ');
    if (layer->Kind() == kLayerGroup) {
      out->append("group\n");
      AddShape(layer, depth + 1, out);
    } else if (layer->GetComponent() != nullptr) {
      out->append(layer->GetComponent()->name,
                  ::strnlen(layer->GetComponent()->name, kComponentNameSize));
      out->append("\n");
    } else {
      out->append("?\n");
    }
  }
}

// Save records this string, and OnLoaded compares it with the re-read tree to decide whether saved
// paths still point at the same layers.
std::string TreeShape(Visualization& visualization) {
  std::string shape;
  AddShape(&visualization.Root(), 0, &shape);
  return shape;
}

// A layer's properties by name, as stored (not in display form).
using StoredValues = std::vector<std::pair<std::string, std::string>>;

// friendly = 0 asks for the stored form. A layer that fails to report its properties gives an
// empty list, the same as a null layer.
StoredValues ReadStored(Layer* layer) {
  StoredValues values;
  auto set = std::make_unique<PropertySet>();
  set->friendly = 0;
  if (layer == nullptr || layer->GetProperties(set.get()) != 0) return values;
  for (int32_t i = 0; i < set->Size(); ++i) {
    values.emplace_back(set->entries[i].Name(), set->entries[i].Value());
  }
  return values;
}

// Every value goes back as plain text in the stored form; a null layer is skipped.
void WriteStored(Layer* layer, const StoredValues& values) {
  if (layer == nullptr) return;
  auto set = std::make_unique<PropertySet>();
  set->friendly = 0;
  for (const auto& [name, value] : values) {
    set->Add(name.c_str(), value.c_str(), kPropertyText, nullptr);
  }
  layer->SetProperties(set.get());
}

// The names whose values differ between two readings of one layer.
std::vector<std::string> ChangedNames(const StoredValues& before, const StoredValues& after) {
  // Compares pairs by position, and an entry past the end of either list counts as changed. For
  // example, before {(a,1),(b,2)} and after {(a,1),(b,3),(c,4)} give {b, c}.
  std::vector<std::string> names;
  for (size_t i = 0; i < before.size() || i < after.size(); ++i) {
    if (i >= before.size() || i >= after.size()) {
      names.push_back(i < after.size() ? after[i].first : before[i].first);
    } else if (before[i] != after[i]) {
      names.push_back(after[i].first);
    }
  }
  return names;
}

// Every layer at every depth below `group` is collected, but not `group` itself.
void CollectLayers(Layer* group, std::unordered_set<Layer*>* layers) {
  LayerList* list = group->List();
  for (int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
    layers->insert(list->At(i));
    CollectLayers(list->At(i), layers);
  }
}

// Depth-first, in tree order. Insert uses it to find the one layer that was not there before.
Layer* FirstLayerNotIn(Layer* group, const std::unordered_set<Layer*>& known) {
  LayerList* list = group->List();
  for (int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
    if (known.count(list->At(i)) == 0) return list->At(i);
    if (Layer* found = FirstLayerNotIn(list->At(i), known)) return found;
  }
  return nullptr;
}

// The result is the status of whichever of the create and the write failed first, or success.
RegResult WriteProfileBinary(const char* name, const QByteArray& bytes) {
  RegistryKey key;
  const RegResult created = key.Create(HKEY_CURRENT_USER, ControlModule::ApplicationProfileKey());
  if (created != ERROR_SUCCESS) return created;
  return key.SetValue(name, REG_BINARY, bytes.constData(), static_cast<uint32_t>(bytes.size()));
}

// An empty array stands for a missing key, a missing value, or a value that is not binary.
QByteArray ReadProfileBinary(const char* name) {
  RegistryKey key;
  if (key.Open(HKEY_CURRENT_USER, ControlModule::ApplicationProfileKey()) != ERROR_SUCCESS)
    return {};
  RegistryValue value;
  if (key.GetValue(name, &value) != ERROR_SUCCESS || value.type != REG_BINARY) return {};
  return QByteArray(reinterpret_cast<const char*>(value.data.data()),
                    static_cast<qsizetype>(value.data.size()));
}

}  // namespace

// ===== Steps of the undo history ============================================
//
// Steps name layers by path, not by pointer: the tree read back after a
// save takes the same paths, so the history outlives the save. A step is
// pushed once its edit is done; its first redo() does nothing.

// A layer carried from one place to another: an insert comes from nowhere,
// a remove goes nowhere (the step then holds the layer), a move does both.
class LayerMoveStep final : public QUndoCommand {
 public:
  // `selectedBefore` is the selection to return to on undo; for a move or a remove it is the moved
  // layer's old path.
  LayerMoveStep(StudioFrame& frame, TreePath from, TreePath to, TreePath selectedBefore)
      : frame_(frame),
        from_(std::move(from)),
        to_(std::move(to)),
        selectedBefore_(std::move(selectedBefore)) {}

  // QUndoStack::push calls redo() at once, but the change has already been made by then, so the
  // first call only clears done_.
  void redo() override {
    if (done_) {
      done_ = false;
      return;
    }
    // For a remove, to_ is empty, so stepFocus_ becomes null and nothing stays selected.
    Carry(from_, to_);
    frame_.stepped_ = true;
    frame_.stepFocus_ = LayerAtPath(frame_.visualization_, to_);
  }
  // Undo runs the carry in reverse, so an undone insert goes into held_ and an undone remove comes
  // back out of it.
  void undo() override {
    Carry(to_, from_);
    frame_.stepped_ = true;
    frame_.stepFocus_ = LayerAtPath(frame_.visualization_, selectedBefore_);
  }

  // Takes the layer at `from` (none: the held one) and puts it at `to`
  // (none: holds it).
  void Carry(const TreePath& from, const TreePath& to) {
    // The whole carry happens under one lock, so no frame is drawn with the layer in neither
    // place.
    Visualization& visualization = frame_.visualization_;
    LayersLock guard(visualization);
    std::unique_ptr<Layer> layer;
    if (from.empty()) {
      layer = std::move(held_);
    } else if (Layer* group = GroupAt(visualization, from, from.size() - 1)) {
      LayerList* list = group->List();
      if (list != nullptr && from.back() >= 0 && from.back() < list->Count()) {
        layer = list->Take(from.back());
      }
    }
    // If nothing is at `from` (the path is stale or nothing is held), the step changes nothing.
    if (!layer) return;
    Layer* group = to.empty() ? nullptr : GroupAt(visualization, to, to.size() - 1);
    LayerList* list = group != nullptr ? group->List() : nullptr;
    // An index equal to Count appends at the end. An empty path, a missing group or a larger index
    // keeps the layer in held_ instead of dropping it.
    if (list == nullptr || to.back() < 0 || to.back() > list->Count()) {
      held_ = std::move(layer);
      return;
    }
    layer->SetParent(group);
    // Components draw from the origin of their group's buffer.
    layer->Layout(PixelRect{0, 0, list->Width(), list->Height()});
    list->Insert(to.back(), std::move(layer));
  }

 private:
  StudioFrame& frame_;
  TreePath from_;
  TreePath to_;
  TreePath selectedBefore_;
  // Owns the removed or un-inserted layer. Destroying the step destroys the layer, which is why
  // the frame's destructor clears the history first.
  std::unique_ptr<Layer> held_;
  // Stays true only until the redo() that push makes.
  bool done_ = true;
};

// Property values of one layer, before and after.
class PropertyStep final : public QUndoCommand {
 public:
  // QUndoStack only offers merges between commands with the same id, and only PropertyStep uses
  // this one, which makes the static_cast in mergeWith sound.
  static constexpr int kMergeId = 1;

  PropertyStep(StudioFrame& frame, TreePath path, StoredValues before, StoredValues after,
               uint64_t era)
      : frame_(frame),
        path_(std::move(path)),
        before_(std::move(before)),
        after_(std::move(after)),
        era_(era) {}

  int id() const override { return kMergeId; }
  // Typing polled into several applies is one step: the same layer, the
  // same rows, the same era.
  bool mergeWith(const QUndoCommand* other) override {
    // Example: a speed row goes from "1" to "15" in one poll and to "150" in the next. Both steps
    // change only that row, in one era, so they merge into "1" to "150". If the text is typed back
    // to "1", before equals after, and the merged step is marked obsolete, so the stack drops it.
    const auto* next = static_cast<const PropertyStep*>(other);
    if (next->era_ != era_ || next->path_ != path_ ||
        ChangedNames(next->before_, next->after_) != ChangedNames(before_, after_)) {
      return false;
    }
    after_ = next->after_;
    setObsolete(before_ == after_);
    return true;
  }
  void redo() override {
    if (done_) {
      done_ = false;
      return;
    }
    Put(after_);
  }
  void undo() override { Put(before_); }

 private:
  // If the path no longer leads to a layer, nothing is written. The frame still rebuilds, with no
  // layer in focus.
  void Put(const StoredValues& values) {
    Visualization& visualization = frame_.visualization_;
    Layer* layer = nullptr;
    {
      LayersLock guard(visualization);
      layer = LayerAtPath(visualization, path_);
      WriteStored(layer, values);
    }
    frame_.stepped_ = true;
    frame_.stepFocus_ = layer;
  }

  StudioFrame& frame_;
  TreePath path_;
  StoredValues before_;
  StoredValues after_;
  uint64_t era_;
  bool done_ = true;
};

// ===== Construction and commands ============================================

StudioFrame::StudioFrame(RAVevUdared& host, QWidget* owner, std::unique_ptr<EditorPrompts> prompts)
    : QMainWindow(owner, Qt::Window),
      host_(host),
      visualization_(host.GetVisualization()),
      prompts_(std::move(prompts)),
      set_(std::make_unique<PropertySet>()) {
  // The window deletes itself once a close is accepted, which is why Exit closes through a queued
  // connection.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Glimworkshop"));
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  BuildControls();
  BuildBars();
  // setChecked does not emit clicked, so this does not reload the rows; Rebuild(0) below loads
  // them.
  friendly_->setChecked(true);
  visualization_.SetLoadObserver([this] { OnLoaded(); });
  // Replacements by the cycle are decided without any prompt; other replacements go through
  // PromptToSave.
  host_.SetReplaceGuard([this](RAVevUdared::Replacement why) {
    return MayReplace(why == RAVevUdared::Replacement::kCycle);
  });
  Rebuild(0);
  Place();

  frameRateTimer_.setInterval(kTimerMs);
  QObject::connect(&frameRateTimer_, &QTimer::timeout, this, [this] { UpdateFrameRate(); });
  applyTimer_.setInterval(kTimerMs);
  // Restarting the timer after Apply makes the next poll a full interval after this one ends. This
  // holds even when Apply rebuilt the tree and restarted the timer itself.
  QObject::connect(&applyTimer_, &QTimer::timeout, this, [this] {
    applyTimer_.stop();
    Apply();
    applyTimer_.start();
  });
  // Called once here, so the label shows real figures before the first tick.
  UpdateFrameRate();
  frameRateTimer_.start();
  applyTimer_.start();
}

StudioFrame::~StudioFrame() {
  // Unhooks from the host and the visualization first, so neither calls into a frame that is being
  // destroyed.
  host_.SetReplaceGuard({});
  visualization_.SetLoadObserver({});
  // Layers held by steps go while the visualization and its components live.
  history_.clear();
  frameRateTimer_.stop();
  applyTimer_.stop();
  // The rows point into the texts below; the list must forget them first.
  if (list_ != nullptr) list_->ResetContent();
}

void StudioFrame::BuildControls() {
  client_ = new QWidget(this);
  setCentralWidget(client_);
  // All positions below are in dialog units of the client's font, so the layout scales with that
  // font.
  const DialogUnits units(client_->fontMetrics());

  tree_ = new QTreeWidget(client_);
  tree_->setObjectName(QStringLiteral("224"));
  tree_->setHeaderHidden(true);
  // The layer, and its mean drawing time. Names are never cut to make room
  // for the times: a tree too narrow for both scrolls sideways.
  tree_->setColumnCount(2);
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setMinimumSectionSize(0);  // no room kept for times not yet measured
  tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* item = tree_->itemAt(at);
    // After a replacement, the items point at layers that are gone, so no menu is offered until
    // the tree is rebuilt.
    if (item == nullptr || TreeReplaced()) return;
    auto* layer = static_cast<Layer*>(item->data(0, kLayerRole).value<void*>());
    QMenu menu(this);
    QAction* reinstate = menu.addAction(QString::fromUtf8(kReinstateText));
    // Only an isolated layer can be reinstated; for others the entry is shown greyed.
    reinstate->setEnabled(layer != nullptr && layer->Isolated());
    if (menu.exec(tree_->viewport()->mapToGlobal(at)) == reinstate) Reinstate(layer);
  });
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The viewport's tool-tip events are handled in eventFilter, so that names cut by a narrow tree
  // can be shown whole.
  tree_->viewport()->installEventFilter(this);
  tree_->setGeometry(units.Rect(3, 3, 91, 169));
  QObject::connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { Select(); });

  list_ = new CPropertyList(client_);
  list_->setObjectName(QStringLiteral("1469"));
  list_->setGeometry(units.Rect(98, 3, 227, 169));
  // Only the index is used; EditText looks the row up again through the list.
  QObject::connect(list_, &CPropertyList::ButtonPressed, this,
                   [this](int32_t index, PropertyRow*) { EditText(index); });

  friendly_ = new QCheckBox(QString::fromUtf8(kFriendlyText), client_);
  friendly_->setObjectName(QStringLiteral("212"));
  friendly_->setGeometry(units.Rect(134, 176, 158, 10));
  friendly_->adjustSize();
  // Toggling between friendly and stored form reloads the rows without applying them first.
  QObject::connect(friendly_, &QCheckBox::clicked, this, [this] { LoadProperties(); });

  // This text only sizes the label; UpdateFrameRate replaces it before the window is shown.
  fps_ = new QLabel(QStringLiteral("24.1 fps (480x320)"), client_);
  fps_->setObjectName(QStringLiteral("215"));
  fps_->setGeometry(units.Rect(3, 178, 87, 8));
  // The height is raised to the size hint when the dialog-unit height is too small for the font.
  fps_->resize(fps_->width(), qMax(fps_->height(), fps_->sizeHint().height()));

  // Tab from the last property row goes on to the check box, Shift+Tab from
  // the first back to the tree.
  list_->SetNextWindow(friendly_);
  list_->SetPreviousWindow(tree_);
  client_->resize(units.X(328), units.Y(186));
}

// The id is kept as the action's data as well as the map's key, and the map keeps the action for
// RunCommand and the tool bar.
QAction* StudioFrame::AddCommand(int id, const char* text) {
  auto* action = new QAction(QString::fromUtf8(text), this);
  action->setData(id);
  commands_.emplace(id, action);
  return action;
}

// Every command's slot is connected here, once; the tool bar's buttons trigger these actions
// instead of connecting their own.
void StudioFrame::BuildCommands() {
  QObject::connect(AddCommand(kNew, "&New"), &QAction::triggered, this, &StudioFrame::New);
  QObject::connect(AddCommand(kOpen, "&Open..."), &QAction::triggered, this, &StudioFrame::Open);
  QObject::connect(AddCommand(kSave, "&Save"), &QAction::triggered, this, [this] { Save(false); });
  QObject::connect(AddCommand(kSaveAs, "Save &As..."), &QAction::triggered, this,
                   [this] { Save(true); });
  // Closing deletes the frame: it waits until the action has returned.
  QObject::connect(AddCommand(kExit, "E&xit"), &QAction::triggered, this, &QWidget::close,
                   Qt::QueuedConnection);
  QAction* undo = AddCommand(kUndo, "&Undo");
  undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  QObject::connect(undo, &QAction::triggered, this, &StudioFrame::Undo);
  QAction* redo = AddCommand(kRedo, "&Redo");
  redo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
  QObject::connect(redo, &QAction::triggered, this, &StudioFrame::Redo);
  QObject::connect(AddCommand(kRemove, "&Remove"), &QAction::triggered, this, &StudioFrame::Remove);
  QObject::connect(AddCommand(kMoveUp, "Move &Up"), &QAction::triggered, this,
                   [this] { Move(-1); });
  QObject::connect(AddCommand(kMoveDown, "Move &Down"), &QAction::triggered, this,
                   [this] { Move(+1); });
  QObject::connect(AddCommand(kOptions, "&Options..."), &QAction::triggered, this,
                   [this] { prompts_->ShowSettings(this, &host_); });
}

void StudioFrame::BuildBars() {
  // The commands must exist first: the menus and the tool bar look them up with at(), which throws
  // on a missing id.
  BuildCommands();
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  for (int id : {kNew, kOpen, kSave, kSaveAs, kExit}) file->addAction(commands_.at(id));

  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  edit->addAction(commands_.at(kUndo));
  edit->addAction(commands_.at(kRedo));
  edit->addSeparator();
  insertMenu_ = edit->addMenu(QStringLiteral("&Insert"));
  // A placeholder, replaced by FillInsertMenu each time the menu is about to show.
  insertMenu_->addAction(QStringLiteral("n/a"))->setEnabled(false);
  QObject::connect(insertMenu_, &QMenu::aboutToShow, this, [this] { FillInsertMenu(insertMenu_); });
  for (int id : {kRemove, kMoveUp, kMoveDown}) edit->addAction(commands_.at(id));
  menuBar()->addMenu(QStringLiteral("&Tools"))->addAction(commands_.at(kOptions));
  BuildToolBar();
  // Restored last, once the tool bar exists under its object name, which QMainWindow::restoreState
  // matches by.
  RestoreBarState();
}

void StudioFrame::BuildToolBar() {
  toolBar_ = new QToolBar(QStringLiteral("Toolbar"), this);
  toolBar_->setObjectName(QStringLiteral("CMainToolBar"));
  toolBar_->setIconSize(QSize(16, 16));
  addToolBar(Qt::TopToolBarArea, toolBar_);
  // Eleven entries, the Insert button dropping its menu down. The buttons
  // carry their images (StudioIcon) and trigger the menus' actions.
  struct Button {
    int id;
    const char* tip;
    int image;  // -1: a separator
  };
  // kInsert has no entry in commands_; its button gets its own drop-down instead of triggering a
  // command.
  static const Button kButtons[] = {
      {kNew, "New", 0}, {kOpen, "Open", 1},      {kSave, "Save", 2},
      {0, nullptr, -1}, {kInsert, "Insert", 3},  {kRemove, "Remove", 4},
      {0, nullptr, -1}, {kMoveUp, "Move Up", 5}, {kMoveDown, "Move Down", 6},
      {0, nullptr, -1}, {kOptions, "Options", 7}};
  for (const Button& button : kButtons) {
    if (button.image < 0) {
      toolBar_->addSeparator();
      continue;
    }
    QAction* action =
        new QAction(StudioIcon(button.image), QString::fromUtf8(button.tip), toolBar_);
    action->setToolTip(QString::fromUtf8(button.tip));
    action->setData(button.id);
    if (button.id == kInsert) {
      insertDropDown_ = new QMenu(this);
      QObject::connect(insertDropDown_, &QMenu::aboutToShow, this,
                       [this] { FillInsertMenu(insertDropDown_); });
      action->setMenu(insertDropDown_);
    } else {
      // Forwarding to the menu's action runs the one connected slot, so each command behaves the
      // same from either place.
      QObject::connect(action, &QAction::triggered, commands_.at(button.id), &QAction::trigger);
    }
    toolBar_->addAction(action);
    if (button.id == kInsert) {
      // The button only exists once the action has been added. InstantPopup opens the menu on any
      // click of it.
      insertButton_ = qobject_cast<QToolButton*>(toolBar_->widgetForAction(action));
      if (insertButton_ != nullptr) insertButton_->setPopupMode(QToolButton::InstantPopup);
    }
  }
}

// Ids of the menus' commands are triggered directly. An id in the Insert range inserts a new group
// for kInsertGroup; any other id there inserts the component numbered id - kInsertFirstComponent,
// the same numbering FillInsertMenu gives its actions.
void StudioFrame::RunCommand(int id) {
  if (const auto command = commands_.find(id); command != commands_.end()) {
    command->second->trigger();
  } else if (id >= kInsertGroup && id <= kInsertLast) {
    Insert(id == kInsertGroup ? Visualization::kNewGroup : id - kInsertFirstComponent);
  }
}

// ===== Tree and properties ==================================================

void StudioFrame::Rebuild(int32_t modifiedValue) {
  // Texts typed into the rows of a layer that stays selected reach it first;
  // the rows are made anew from the layer below.
  if (selection_ != nullptr) Apply();
  // Clearing and refilling the tree emits selection changes; while this is 1, Select ignores them.
  rebuilding_ = 1;
  applyTimer_.stop();
  list_->EndEdit();
  tree_->clear();
  QTreeWidgetItem* remembered = nullptr;
  // The generation is read under the same lock as the layers, so the tree built here belongs to
  // exactly that generation.
  Layer* root = visualization_.LockLayers();
  generation_ = visualization_.Generation();
  AddItems(root, nullptr, &remembered);
  visualization_.UnlockLayers();
  // A selection no longer in the tree (taken out by a step) is none.
  if (remembered == nullptr) selection_ = nullptr;
  UpdateTitle();
  LoadProperties();
  rebuilding_ = 0;
  // Setting the current item after rebuilding_ is cleared runs Select. That reloads the rows, but
  // applies nothing and keeps the era, because the layer is the same.
  if (remembered != nullptr) {
    tree_->setCurrentItem(remembered);
    tree_->scrollToItem(remembered);
  }
  // Marking the document comes last, so the Apply above cannot leave it marked when the caller
  // passes 0.
  SetModified(modifiedValue);
  applyTimer_.start();
}

void StudioFrame::AddItems(Layer* group, QTreeWidgetItem* parent, QTreeWidgetItem** remembered) {
  LayerList* list = group->List();
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->Count(); ++i) {
    Layer* layer = list->At(i);
    QString text;
    // A component's name is read up to kComponentNameSize characters. A layer that is neither a
    // group nor a component, nor marked missing, gets an empty text.
    if (layer->Kind() == kLayerGroup) {
      text = QString::fromUtf8(kGroupText);
    } else if (layer->GetComponent() != nullptr) {
      text = QString::fromUtf8(
          layer->GetComponent()->name,
          static_cast<qsizetype>(::strnlen(layer->GetComponent()->name, kComponentNameSize)));
    } else if (layer->Missing() != nullptr) {
      text = QString::fromStdString(layer->Missing()->name);
    }
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, text);
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // The layer's pointer is stored on the item. It is only valid while the generation matches,
    // which every reader checks through TreeReplaced first.
    item->setData(0, kLayerRole, QVariant::fromValue(static_cast<void*>(layer)));
    if (layer == selection_) *remembered = item;
    if (layer->Kind() == kLayerGroup) {
      AddItems(layer, item, remembered);
      // Groups with children start expanded.
      if (item->childCount() > 0) item->setExpanded(true);
    }
  }
}

void StudioFrame::Select() {
  // Ignored during a rebuild, and after a replacement, when the items' pointers are stale.
  if (rebuilding_ != 0 || TreeReplaced()) return;
  const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  if (selected.isEmpty()) {
    selection_ = nullptr;
    LoadProperties();
    return;
  }
  // Runs before selection_ changes, so text typed for the previous layer reaches that layer.
  Apply();
  Layer* chosen = static_cast<Layer*>(selected.front()->data(0, kLayerRole).value<void*>());
  // A new era keeps edits of the next layer from merging into the last step of the previous one.
  if (chosen != selection_) ++editEra_;
  selection_ = chosen;
  LoadProperties();
}

// Setting the current item runs Select. A layer without an item clears the selection.
void StudioFrame::SelectLayer(Layer* layer) {
  QTreeWidgetItemIterator it(tree_);
  for (; *it != nullptr; ++it) {
    if ((*it)->data(0, kLayerRole).value<void*>() == layer) {
      tree_->setCurrentItem(*it);
      return;
    }
  }
  tree_->clearSelection();
}

void StudioFrame::LoadProperties() {
  // The list lets go of the rows before the texts they point into are freed.
  list_->EndEdit();
  list_->ResetContent();
  rows_.clear();
  editTexts_.clear();
  set_->Clear();
  if (selection_ != nullptr) {
    // The check box decides whether values are listed in friendly or stored form.
    set_->friendly = friendly_->isChecked() ? 1 : 0;
    LayersLock guard(visualization_);
    if (selection_->GetProperties(set_.get()) == 0) {
      list_->Enable(true);
      for (int32_t i = 0; i < set_->Size(); ++i) {
        PropertyEntry& entry = set_->entries[i];
        // Each row and its property entry point at the same owned string, so whatever the list
        // types is what Apply reads.
        editTexts_.push_back(std::make_unique<std::string>(entry.Value()));
        entry.editText = editTexts_.back().get();
        auto row = std::make_unique<PropertyRow>();
        row->name = entry.Name();
        row->value = editTexts_.back().get();
        row->kind = entry.kind;
        row->choices = entry.Choices();
        rows_.push_back(std::move(row));
        list_->AddPropItem(rows_.back().get());
      }
      // The snapshot is what Apply compares with, so freshly loaded texts count as unchanged.
      TakeSnapshot();
      return;
    }
  }
  // Without a selection, or when the layer does not report its properties, the list is disabled
  // with no rows and an empty snapshot.
  list_->Enable(false);
  snapshot_.clear();
}

void StudioFrame::TakeSnapshot() {
  snapshot_.clear();
  for (const auto& text : editTexts_) snapshot_.push_back(*text);
}

void StudioFrame::Apply() {
  if (TreeReplaced()) return;
  // Every keystroke is in the row's text already: the list commits as it goes.
  const size_t count = static_cast<size_t>(set_->Size());
  // A count that no longer matches the snapshot counts as a change, even before any text is
  // compared.
  bool changed = snapshot_.size() != count || editTexts_.size() != count;
  for (size_t i = 0; !changed && i < count; ++i) changed = *editTexts_[i] != snapshot_[i];
  if (!changed) return;
  // The document is marked as soon as any text differs, even if the layer ends up storing the same
  // value.
  SetModified(1);
  if (selection_ == nullptr) return;
  for (size_t i = 0; i < count && i < editTexts_.size(); ++i) {
    PropertyEntry& entry = set_->entries[i];
    // Each entry's value string is replaced with the row's current text, converted from UTF-8.
    SysFreeString(entry.value);
    entry.value = SysAllocStringFromUtf8(editTexts_[i]->c_str());
  }
  StoredValues before;
  StoredValues after;
  TreePath path;
  {
    LayersLock guard(visualization_);
    // The stored form is read before and after writing, under one lock, so the step records
    // exactly what the layer kept.
    before = ReadStored(selection_);
    selection_->SetProperties(set_.get());
    after = ReadStored(selection_);
    path = PathOf(selection_);
  }
  // A new snapshot keeps the next poll from applying the same texts again.
  TakeSnapshot();
  // A step is pushed only when the stored values really changed. For example, a friendly text that
  // converts to the value already stored marks the document but adds no step.
  if (before != after) {
    history_.push(
        new PropertyStep(*this, std::move(path), std::move(before), std::move(after), editEra_));
  }
}

void StudioFrame::EditText(int32_t index) {
  if (TreeReplaced()) return;
  PropertyRow* row = list_->RowAt(index);
  if (row == nullptr || row->value == nullptr) return;
  std::string text = *row->value;
  // The prompt edits a copy. Only an accepted edit reaches the row's text, and the timer's next
  // Apply takes it to the layer.
  if (prompts_->EditText(this, "Text Editor", &text, IsEquationRow(row->name))) {
    *row->value = text;
    list_->viewport()->update();
  }
}

void StudioFrame::FillInsertMenu(QMenu* menu) {
  menu->clear();
  ComponentCatalogue& catalogue = visualization_.Catalogue();
  std::vector<std::string> names;
  std::vector<int32_t> indices;
  // Components are listed in categories 0 to 3, with a separator after each category that has
  // entries.
  for (int32_t category = 0; category <= 3; ++category) {
    catalogue.ListByCategory(category, &names, &indices);
    for (size_t i = 0; i < names.size(); ++i) {
      QAction* action = menu->addAction(QString::fromStdString(names[i]));
      const int32_t index = indices[i];
      action->setData(kInsertFirstComponent + index);
      QObject::connect(action, &QAction::triggered, this, [this, index] { Insert(index); });
    }
    if (!names.empty()) menu->addSeparator();
  }
  // The trailing separator of the last category is dropped before the group entry gets its own.
  if (!menu->actions().isEmpty()) menu->removeAction(menu->actions().back());
  menu->addSeparator();
  QAction* group = menu->addAction(QString::fromUtf8(kGroupText));
  group->setData(kInsertGroup);
  QObject::connect(group, &QAction::triggered, this, [this] { Insert(Visualization::kNewGroup); });
}

void StudioFrame::Insert(int32_t index) {
  // The edit is ended before the replacement check, so no in-place control stays over rows about
  // to be reloaded.
  list_->EndEdit();
  if (TreeReplaced()) return;
  Apply();  // typed text is a step of its own, before the insert
  std::unordered_set<Layer*> known;
  Layer* inserted = nullptr;
  TreePath selectedBefore;
  TreePath insertedPath;
  {
    LayersLock guard(visualization_);
    // Every existing layer is recorded, so the one InsertLayer adds is the only layer
    // FirstLayerNotIn can return.
    CollectLayers(&visualization_.Root(), &known);
    selectedBefore = PathOf(selection_);
    // A failed insert returns before any step is pushed; the guard still unlocks.
    if (visualization_.InsertLayer(index, selection_) == 0) return;
    inserted = FirstLayerNotIn(&visualization_.Root(), known);
    insertedPath = PathOf(inserted);
  }
  // The step comes from nowhere, so undo carries the new layer into the step and redo puts it
  // back.
  history_.push(new LayerMoveStep(*this, {}, std::move(insertedPath), std::move(selectedBefore)));
  ++editEra_;
  // Clears the rows and then sets the new layer as the selection, which Rebuild then finds in the
  // tree.
  Reselect(inserted);
  Rebuild(1);
}

void StudioFrame::Remove() {
  list_->EndEdit();
  if (TreeReplaced()) return;
  if (selection_ == nullptr) {
    prompts_->Inform(this, kRemovePrompt);
    return;
  }
  Apply();
  const TreePath path = PathOf(selection_);
  // With no selection, Rebuild skips its Apply, so nothing is written to the layer as it goes.
  Reselect(nullptr);
  // The step holds the layer, with everything in it, while it can come back.
  auto step = std::make_unique<LayerMoveStep>(*this, path, TreePath{}, path);
  step->Carry(path, {});
  history_.push(step.release());
  ++editEra_;
  Rebuild(1);
}

void StudioFrame::Move(int32_t direction) {
  if (TreeReplaced()) return;
  if (selection_ != nullptr) Apply();
  // The path is taken before the move, so the step can carry the layer back.
  const TreePath from = PathOf(selection_);
  // A MoveLayer result of 0 (for example, a layer that cannot move further in that direction) or
  // no selection is reported and pushes nothing.
  if (selection_ == nullptr || visualization_.MoveLayer(selection_, direction) == 0) {
    prompts_->Inform(this, kMovePrompt);
    return;
  }
  history_.push(new LayerMoveStep(*this, from, PathOf(selection_), from));
  ++editEra_;
  Rebuild(1);
}

void StudioFrame::Undo() {
  list_->EndEdit();
  if (TreeReplaced()) return;
  Apply();
  // After an undo, the next push merges with the step just below. A new era keeps fresh typing
  // from folding into that older step.
  ++editEra_;
  stepped_ = false;
  history_.undo();
  // Only a step that actually ran sets stepped_; with nothing to undo, the tree is left as it is.
  if (stepped_) ShowStep(stepFocus_);
}

void StudioFrame::Redo() {
  list_->EndEdit();
  if (TreeReplaced()) return;
  Apply();
  ++editEra_;
  stepped_ = false;
  history_.redo();
  if (stepped_) ShowStep(stepFocus_);
}

void StudioFrame::ShowStep(Layer* focus) {
  stepped_ = false;
  Reselect(focus);
  // Back at the saved state, the title drops its modified mark. For example: save, edit once,
  // undo.
  Rebuild(history_.isClean() ? 0 : 1);
}

void StudioFrame::Reselect(Layer* layer) {
  // The rows are emptied while selection_ is null, so that layer receives no Apply. The selection
  // is set afterwards for the next Rebuild to find.
  selection_ = nullptr;
  LoadProperties();
  selection_ = layer;
}

bool StudioFrame::TreeReplaced() {
  // OnLoaded runs here whenever the visualization's generation has moved on without the frame
  // noticing.
  if (visualization_.Generation() == generation_) return false;
  OnLoaded();
  return true;
}

void StudioFrame::OnLoaded() {
  // Called under the visualization's lock, with the old layers gone: the
  // selection and every row that described it are stale.
  Reselect(nullptr);
  generation_ = visualization_.Generation();  // this tree is the one handled now
  // Only a tree of the same shape as the one Save wrote keeps the saved selection path and the
  // history.
  if (reloadingSaved_ && TreeShape(visualization_) == savedShape_) {
    // What Save wrote, read back: the same paths, so the same selection and
    // history.
    reloadingSaved_ = false;
    selection_ = LayerAtPath(visualization_, savedSelection_);
    // The modified state is kept: edits made before the read-back stay marked.
    Rebuild(modified_);
    return;
  }
  reloadingSaved_ = false;
  // Paths from another tree mean nothing here, so the history goes and the document starts
  // unmodified.
  history_.clear();
  Rebuild(0);
}

// ===== File commands ========================================================

QString StudioFrame::TitleFor(const std::string& path, bool modified) {
  // Only the file name is shown; a document without a path shows kNewTitle.
  const QString name = path.empty() ? QString::fromUtf8(kNewTitle)
                                    : QFileInfo(QString::fromStdString(path)).fileName();
  QString title = FormatWith(kTitleFormat, name);
  if (modified) title += QString::fromUtf8(kModifiedMark);
  return title;
}

void StudioFrame::UpdateTitle() {
  const QString title = TitleFor(visualization_.Path(), modified_ == 1);
  // The title is set only when it differs.
  if (windowTitle() != title) setWindowTitle(title);
}

void StudioFrame::SetModified(int32_t value) {
  modified_ = value;
  UpdateTitle();
}

bool StudioFrame::PromptToSave() {
  // The current edit is ended and applied first, so the last typing counts as a change to save.
  list_->EndEdit();
  Apply();
  if (modified_ != 1) return true;
  const std::string& path = visualization_.Path();
  const QString shown = path.empty() ? QString::fromUtf8(kNewTitle) : QString::fromStdString(path);
  switch (prompts_->AskToSave(this, FormatWith(kSavePrompt, shown).toStdString())) {
    case EditorPrompts::SaveAnswer::kSave:
      Save(false);
      // A cancelled save dialog or a failed save keeps the changes.
      return modified_ == 0;
    case EditorPrompts::SaveAnswer::kDiscard:
      SetModified(0);
      return true;
    case EditorPrompts::SaveAnswer::kCancel:
      break;
  }
  return false;
}

bool StudioFrame::MayReplace(bool forCycle) {
  // Replacements by the cycle never prompt; they proceed only when nothing is unsaved.
  if (!forCycle) return PromptToSave();
  // The cycle never asks: it waits while there is anything to lose.
  Apply();
  return modified_ == 0;
}

void StudioFrame::New() {
  if (!PromptToSave()) return;
  visualization_.Clear();
  // With no selection, Rebuild's Apply is skipped, and PromptToSave has already applied the texts.
  selection_ = nullptr;
  visualization_.SetPath("");
  history_.clear();
  Rebuild(0);
}

void StudioFrame::Open() {
  // The file is chosen before the save prompt, so cancelling the file dialog asks nothing.
  const std::string path = prompts_->OpenFile(this, kFilter, kDefaultExtension);
  if (path.empty()) return;
  if (!PromptToSave()) return;
  host_.LoadScript(path);
  history_.clear();
  Rebuild(0);
  DisplaySettings::WriteText(DisplaySettings::kCurrentScript, path);
}

void StudioFrame::Save(bool saveAs) {
  list_->EndEdit();
  if (TreeReplaced()) return;
  Apply();  // what is typed is saved too
  std::string path;
  const std::string& current = visualization_.Path();
  // An empty path here tells the visualization to save to its current path.
  if (saveAs || current.empty()) {
    std::string proposed;
    if (current.empty()) {
      proposed = kProposedName;
      // Only the first save of a new document proposes the catalogue's search folder.
      if (firstSave_ == 1) {
        proposed = visualization_.Catalogue().SearchFolder() + proposed;
        firstSave_ = 0;
      }
    } else {
      // The file's own folder and name; a preset is saved as a visualization
      // of its name that embeds it.
      const PathParts parts = SplitPath(current);
      proposed = IsMilkPath(current)
                     ? parts.drive + parts.folder + parts.name + "." + kDefaultExtension
                     : current;
    }
    path = prompts_->SaveFile(this, proposed, kFilter, kDefaultExtension);
    if (path.empty()) return;
  }
  // The selection path and the tree's shape are recorded before saving, for OnLoaded to match
  // against the read-back.
  const TreePath selected = PathOf(selection_);
  const std::string shape = TreeShape(visualization_);
  // On failure the file on disk is left whole and the changes stay marked,
  // so that closing still offers to save them; the user is told why.
  if (visualization_.Save(path) != 0) {
    // With an empty path, the message names the current path, since that is where the save went.
    const std::string target = path.empty() ? visualization_.Path() : path;
    prompts_->Inform(this, "Cannot save " + target + ": " + visualization_.SaveError());
    return;
  }
  DisplaySettings::WriteText(DisplaySettings::kCurrentScript, visualization_.Path());
  // The stack's clean index marks this point, so ShowStep can tell when undo or redo returns here.
  history_.setClean();
  SetModified(0);
  // The visualization reads back what it wrote at its next check; that
  // happens now, so that no edit made meanwhile is lost to it.
  reloadingSaved_ = true;
  savedSelection_ = selected;
  savedShape_ = shape;
  visualization_.CheckForChange();
  if (TreeReplaced()) return;  // a read-back that failed: nothing was reported
  // Cleared again in case nothing was read back, so a later, unrelated load is not taken for this
  // save.
  reloadingSaved_ = false;
  UpdateTitle();
}

// ===== Window ===============================================================

QString StudioFrame::NameTip(QTreeWidgetItem* item) const {
  // Items whose names fit return only their own tip, which UpdateLayerTimes sets.
  if (item == nullptr) return {};
  const QString own = item->toolTip(0);
  // The part of the name's cell in view: a narrow tree cuts it too.
  const QRect cell =
      tree_->visualRect(tree_->indexFromItem(item, 0)).intersected(tree_->viewport()->rect());
  // The item's text sits inside a margin on either side of its cell.
  const int margin = tree_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree_) + 1;
  // Example: a 120 px name in a visible cell 100 px wide with a 3 px margin needs more than 94 px,
  // so it counts as cut.
  const bool cut =
      tree_->fontMetrics().horizontalAdvance(item->text(0)) > cell.width() - 2 * margin;
  if (!cut) return own;
  // A cut name comes first, followed by the item's own tip when it has one.
  return own.isEmpty() ? item->text(0) : item->text(0) + QString::fromUtf8(kNameTipSeparator) + own;
}

bool StudioFrame::eventFilter(QObject* watched, QEvent* event) {
  if (tree_ != nullptr && watched == tree_->viewport() && event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    QTreeWidgetItem* item = tree_->itemAt(help->pos());
    // Only the name column is handled here; tips over the time column fall through to the default
    // handling.
    if (item != nullptr && tree_->columnAt(help->pos().x()) == 0) {
      const QString tip = NameTip(item);
      if (tip.isEmpty()) {
        QToolTip::hideText();
      } else {
        QToolTip::showText(help->globalPos(), tip, tree_->viewport(),
                           tree_->visualRect(tree_->indexFromItem(item, 0)));
      }
      // The event is consumed even when no tip is shown, so the default tip does not appear.
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void StudioFrame::UpdateFrameRate() {
  const PixelRect rect = visualization_.FrameRect();
  char text[96];
  // Play value 2 divided by 1000, with one decimal, and the frame's size. For example, 24100 on a
  // 480 by 320 frame reads "24.1 fps (480 x 320)".
  std::snprintf(text, sizeof text, "%.1f fps (%d x %d)",
                static_cast<double>(visualization_.GetPlayValue(2)) * 0.001,
                static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top));
  fps_->setText(QString::fromUtf8(text));
  // The layer times are refreshed on the same tick as the rate.
  UpdateLayerTimes();
}

void StudioFrame::UpdateLayerTimes() {
  // The check comes before the lock, so no stale item pointer is read.
  if (TreeReplaced()) return;
  const QBrush normal = tree_->palette().brush(QPalette::Active, QPalette::Text);
  const QBrush greyed = tree_->palette().brush(QPalette::Disabled, QPalette::Text);
  LayersLock guard(visualization_);
  for (QTreeWidgetItemIterator it(tree_); *it != nullptr; ++it) {
    QTreeWidgetItem* item = *it;
    const auto* layer = static_cast<const Layer*>(item->data(0, kLayerRole).value<void*>());
    if (layer == nullptr) continue;
    const QString time =
        layer->FramesDrawn() == 0 ? QString() : QString::asprintf("%.2f ms", layer->MeanDrawMs());
    if (item->text(1) != time) item->setText(1, time);
    const bool isolated = layer->Isolated();
    QString tip = isolated ? QString::fromStdString(layer->IsolationReason()) : QString();
    // A non-isolated layer can still carry the shaders-left-out tip.
    if (!isolated && LeavesOutShaders(*const_cast<Layer*>(layer))) {
      tip = QString::fromUtf8(kShadersLeftOutTip);
    }
    // Tips and colours are updated together, and only when the tip text changes.
    if (item->toolTip(0) != tip) {
      item->setToolTip(0, tip);
      item->setToolTip(1, tip);
      item->setForeground(0, isolated ? greyed : normal);
      item->setForeground(1, isolated ? greyed : normal);
    }
  }
}

void StudioFrame::Reinstate(Layer* layer) {
  if (layer == nullptr || TreeReplaced()) return;
  {
    LayersLock guard(visualization_);
    // Reinstated under the lock, then refreshed at once, so the item loses its grey without
    // waiting for the next tick.
    layer->Reinstate();
  }
  UpdateLayerTimes();
}

void StudioFrame::Place() {
  const int32_t left = DisplaySettings::ReadNumber(DisplaySettings::kEditorLeft,
                                                   DisplaySettings::kDefaultEditorLeft);
  const int32_t top =
      DisplaySettings::ReadNumber(DisplaySettings::kEditorTop, DisplaySettings::kDefaultEditorTop);
  const int32_t width = DisplaySettings::ReadNumber(DisplaySettings::kEditorWidth,
                                                    DisplaySettings::kDefaultEditorWidth);
  const int32_t height = DisplaySettings::ReadNumber(DisplaySettings::kEditorHeight,
                                                     DisplaySettings::kDefaultEditorHeight);
  QScreen* primary = QGuiApplication::primaryScreen();
  // A primary screen without a virtual geometry falls back to its own size at the origin.
  QRect virtualScreen = primary != nullptr ? primary->virtualGeometry() : QRect();
  if (virtualScreen.isEmpty() && primary != nullptr) {
    virtualScreen = QRect(QPoint(0, 0), primary->geometry().size());
  }
  // The saved top-left corner must lie on the virtual desktop; otherwise the default size is
  // centred on the primary screen's available area.
  const bool inside = left >= virtualScreen.left() && left <= virtualScreen.right() &&
                      top >= virtualScreen.top() && top <= virtualScreen.bottom();
  if (inside) {
    // A stored -1 in either coordinate leaves the position to the window system, while the stored
    // size still applies.
    if (left != -1 && top != -1) move(left, top);
    resize(width, height);
    return;
  }
  resize(kDefaultWidth, kDefaultHeight);
  const QRect screen = primary != nullptr ? primary->availableGeometry() : QRect();
  move(screen.center() - QPoint(kDefaultWidth / 2, kDefaultHeight / 2));
}

void StudioFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  Layout();
}

void StudioFrame::Layout() {
  // Returns until every control exists.
  if (tree_ == nullptr || list_ == nullptr || friendly_ == nullptr || fps_ == nullptr) return;
  // The client area is what the bars leave: the central widget.
  client_->resize(centralWidget()->size());
  const int clientWidth = client_->width();
  const int clientHeight = client_->height();
  // The label sits 3 px from the bottom-left corner. The tree keeps its width and top and reaches
  // down to 3 px above the label.
  fps_->move(3, clientHeight - fps_->height() - 3);
  const QRect tree = tree_->geometry();
  tree_->setGeometry(3, tree.top(), tree.width(), qMax(0, fps_->y() - 3 - tree.top()));
  const int treeRight = tree_->geometry().right() + 1;
  // Example: a client 600 px wide with the tree ending at 160 puts the list at x = 165 with width
  // 432, so it stops 3 px from the right edge.
  list_->setGeometry(treeRight + 5, list_->y(), qMax(0, clientWidth - treeRight - 8),
                     tree_->height());
  const int listCentre = list_->x() + list_->width() / 2;
  // The check box is centred under the list, on the label's line.
  friendly_->move(listCentre - friendly_->width() / 2, fps_->y());
}

void StudioFrame::SaveBarState() {
  // The tool bar's own settings, and the layout of the bar area around it.
  QByteArray toolbar;
  QDataStream out(&toolbar, QIODevice::WriteOnly);
  // Version, visibility, button style and icon size, in this order, which RestoreBarState reads
  // back.
  out << qint32(kBarStateVersion) << toolBar_->isVisibleTo(this)
      << qint32(toolBar_->toolButtonStyle()) << toolBar_->iconSize();
  WriteProfileBinary(kToolbarState, toolbar);
  // The layout of the bar area, stamped with the same version.
  WriteProfileBinary(kRebarState, saveState(kBarStateVersion));
}

void StudioFrame::RestoreBarState() {
  const QByteArray toolbar = ReadProfileBinary(kToolbarState);
  if (!toolbar.isEmpty()) {
    QDataStream in(toolbar);
    qint32 version = 0;
    bool visible = true;
    qint32 style = 0;
    QSize iconSize;
    in >> version >> visible >> style >> iconSize;
    // Any stream error, version mismatch, unknown style, or icon side outside 8 to 64 px restores
    // nothing from this value.
    if (in.status() == QDataStream::Ok && version == kBarStateVersion &&
        style >= Qt::ToolButtonIconOnly && style <= Qt::ToolButtonFollowStyle &&
        iconSize.width() >= 8 && iconSize.width() <= 64 && iconSize.height() >= 8 &&
        iconSize.height() <= 64) {
      toolBar_->setVisible(visible);
      toolBar_->setToolButtonStyle(static_cast<Qt::ToolButtonStyle>(style));
      toolBar_->setIconSize(iconSize);
    }
  }
  const QByteArray rebar = ReadProfileBinary(kRebarState);
  // restoreState rejects state saved under another version.
  if (!rebar.isEmpty()) restoreState(rebar, kBarStateVersion);
}

void StudioFrame::closeEvent(QCloseEvent* event) {
  // While a close is being decided, a further close request is accepted at once without asking
  // again.
  if (closing_) {
    event->accept();
    return;
  }
  closing_ = true;
  if (!PromptToSave()) {
    closing_ = false;
    event->ignore();
    return;
  }
  SaveBarState();
  // The outer frame's geometry is stored only for a visible window; Place reads it back at the
  // next start.
  if (isVisible()) {
    const QRect outer = frameGeometry();
    DisplaySettings::WriteNumber(DisplaySettings::kEditorWidth, outer.width());
    DisplaySettings::WriteNumber(DisplaySettings::kEditorLeft, outer.left());
    DisplaySettings::WriteNumber(DisplaySettings::kEditorTop, outer.top());
    DisplaySettings::WriteNumber(DisplaySettings::kEditorHeight, outer.height());
  }
  frameRateTimer_.stop();
  // The timers stop before the window deletes itself, so no poll runs against a frame being torn
  // down.
  applyTimer_.stop();
  event->accept();
}

}  // namespace sondrel
