// StudioFrame: the editor window. It edits the display control's own
// Visualization in place, so the display shows every change on its next
// frame: a layer tree on the left, the selected layer's properties on the
// right, file commands and tree edits in its menu bar and tool bar.
//
// Sections:
//   Construction and commands
//   Tree and properties
//   File commands
//   Fields
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QUndoStack>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "editor/editor_prompts.h"
#include "editor/property_list.h"
#include "sondrel/property_set.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace sondrel {

class Layer;
class RAVevUdared;
class Visualization;

class StudioFrame final : public QMainWindow {
 public:
  // Command ids of the menu bar and the tool bar.
  static constexpr int kNew = 32769;
  static constexpr int kOpen = 32770;
  static constexpr int kSave = 32771;
  static constexpr int kSaveAs = 32772;
  static constexpr int kExit = 32773;
  static constexpr int kMoveDown = 32774;
  static constexpr int kMoveUp = 32775;
  static constexpr int kInsert = 32778;
  static constexpr int kRemove = 32779;
  static constexpr int kOptions = 32793;
  static constexpr int kUndo = 32794;
  static constexpr int kRedo = 32795;
  // Insert commands: a new group, and 20100 + the catalogue index of a
  // component type, up to the end of the range.
  static constexpr int kInsertGroup = 20000;
  static constexpr int kInsertFirstComponent = 20100;
  static constexpr int kInsertLast = 21000;

  static constexpr int kTimerMs = 250;
  static constexpr int kMinimumWidth = 415;
  static constexpr int kMinimumHeight = 200;
  static constexpr int kDefaultWidth = 480;
  static constexpr int kDefaultHeight = 320;

  static constexpr char kTitleFormat[] = "Glimworks - %s";
  // Follows the title while the visualization holds unsaved changes.
  static constexpr char kModifiedMark[] = "*";
  static constexpr char kNewTitle[] = "[new visualization]";
  static constexpr char kFilter[] = "Sondrel Vis (*.kxv)";
  static constexpr char kDefaultExtension[] = "kxv";
  static constexpr char kProposedName[] = "New Visualization.kxv";
  // A layer's tool tip when it plays a preset without its pixel shaders.
  static constexpr char kShadersLeftOutTip[] =
      "This preset's pixel shaders are left out: it plays without them.";
  static constexpr char kSavePrompt[] = "Would you like to save the changes to '%s'?";
  // A layer name wider than its column shows whole as the item's tool tip.
  static constexpr char kNameTipSeparator[] = "\n";
  static constexpr char kRemovePrompt[] =
      "Please select a component to remove, and then try again.";
  static constexpr char kMovePrompt[] = "Please select a component to move, and then try again.";
  static constexpr char kFriendlyText[] = "Display data in \"friendly\" format when possible";
  static constexpr char kGroupText[] = "Layer";
  static constexpr char kToolbarState[] = "ToolbarState";
  static constexpr char kRebarState[] = "RebarState";

  // ===== Construction and commands ==========================================

  // A frame for `host`, owned by `owner` (the control's window) but a window
  // of its own; placed, its tree built. Shown by the caller.
  StudioFrame(RAVevUdared& host, QWidget* owner, std::unique_ptr<EditorPrompts> prompts);
  ~StudioFrame() override;

  // Carries out command `id` as its entry in the menu bar, the tool bar or
  // the Insert menu does; an id without an entry does nothing.
  void RunCommand(int id);

  // ===== Tree and properties ================================================

  // Builds the tree anew from the live layers, keeping the selection, and
  // sets modified to `modifiedValue`.
  void Rebuild(int32_t modifiedValue);
  // The tree's selected item became current.
  void Select();
  // The property rows of the selection, afresh.
  void LoadProperties();
  // Hands edited property texts to the selected layer when any changed.
  void Apply();
  // Opens the text editor on row `index`.
  void EditText(int32_t index);
  // Fills `menu` with the component types by category and "Layer".
  void FillInsertMenu(QMenu* menu);
  // Insert adds component type `index` of the catalogue, or a group for
  // Visualization::kNewGroup, and selects the new layer; Remove, Move and
  // property edits keep what they change selected. Each edit is one step of
  // the undo history.
  void Insert(int32_t index);
  void Remove();
  void Move(int32_t direction);
  // One step back or forward in the undo history; pending typed text is
  // applied first, as a step of its own.
  void Undo();
  void Redo();

  // ===== File commands ======================================================

  void New();
  void Open();
  void Save(bool saveAs);
  // Asks to save when modified (typed text counts): true to go on (saved or
  // discarded, modified cleared), false to keep everything as it is
  // (cancelled, or the save did not happen).
  bool PromptToSave();
  // The title for the visualization's path, marked while modified.
  static QString TitleFor(const std::string& path, bool modified = false);

  // ===== For tests ==========================================================

  int32_t Modified() const { return modified_; }
  QUndoStack& History() { return history_; }
  Layer* Selection() const { return selection_; }
  // Makes `layer`'s item the tree's current item (as a click does).
  void SelectLayer(Layer* layer);
  QString TreeToolTip(QTreeWidgetItem* item) const { return NameTip(item); }
  QTreeWidget* Tree() const { return tree_; }
  CPropertyList* Properties() const { return list_; }
  QCheckBox* FriendlyBox() const { return friendly_; }
  QLabel* FpsLabel() const { return fps_; }
  QToolBar* ToolBar() const { return toolBar_; }
  QMenu* InsertMenu() const { return insertMenu_; }
  const PropertySet& Set() const { return *set_; }
  // Runs timer 1's update of the frame-rate line now.
  void UpdateFrameRate();
  // Each layer's mean drawing time in the tree's second column, and layers
  // that stopped drawing greyed with the reason as their tool tip.
  void UpdateLayerTimes();
  // Lets an isolated layer draw again.
  void Reinstate(Layer* layer);
  static constexpr char kReinstateText[] = "Draw This Layer Again";

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildBars();
  // The menu bar's action for command `id`, its data the id.
  QAction* AddCommand(int id, const char* text);
  void BuildCommands();
  void BuildToolBar();
  void BuildControls();
  void Place();
  void Layout();
  void UpdateTitle();
  void SaveBarState();
  void RestoreBarState();
  void OnLoaded();
  // True, after forgetting the selection and rebuilding, when the tree was
  // replaced since the last rebuild (a reload, also a failed one): every
  // layer pointer held is stale then.
  bool TreeReplaced();
  void AddItems(Layer* group, QTreeWidgetItem* parent, QTreeWidgetItem** remembered);
  void TakeSnapshot();
  void SetModified(int32_t value);
  // After a step of the history: `focus` selected (when in the tree), the
  // tree rebuilt, modified as the history says.
  void ShowStep(Layer* focus);
  // Forgets the rows of the old selection unapplied, then selects `layer`.
  void Reselect(Layer* layer);
  // The history's answer before another file replaces the visualization.
  bool MayReplace(bool forCycle);
  // The tool tip of a tree item: its whole name when the column cuts it,
  // then its own tip (why it stopped drawing, ...).
  QString NameTip(QTreeWidgetItem* item) const;
  bool eventFilter(QObject* watched, QEvent* event) override;

  // ===== Fields =============================================================

  RAVevUdared& host_;
  Visualization& visualization_;
  std::unique_ptr<EditorPrompts> prompts_;
  Layer* selection_ = nullptr;
  int32_t modified_ = 0;
  int32_t rebuilding_ = 0;
  int32_t firstSave_ = 1;
  uint64_t generation_ = 0;  // the visualization's tree generation at the last rebuild
  bool closing_ = false;
  std::unique_ptr<PropertySet> set_;
  // One edit text and one row per entry of the set; the rows point at the
  // texts, which never move while the rows exist.
  std::vector<std::unique_ptr<std::string>> editTexts_;
  std::vector<std::unique_ptr<PropertyRow>> rows_;
  std::vector<std::string> snapshot_;
  QUndoStack history_;
  // Property edits of one layer and rows merge into one step until another
  // step, a selection change or a step back or forward starts a new era.
  uint64_t editEra_ = 0;
  // What a step just undone or redone leaves selected, shown once the
  // history has settled on its new index.
  bool stepped_ = false;
  Layer* stepFocus_ = nullptr;
  // Set by Save until the reload of what it wrote: the history and the
  // selection carry over to the same tree read back.
  bool reloadingSaved_ = false;
  std::vector<int32_t> savedSelection_;
  std::string savedShape_;

  QWidget* client_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  CPropertyList* list_ = nullptr;
  QCheckBox* friendly_ = nullptr;
  QLabel* fps_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QToolButton* insertButton_ = nullptr;
  QMenu* insertMenu_ = nullptr;      // the Edit menu's Insert sub-menu
  QMenu* insertDropDown_ = nullptr;  // the tool bar button's
  // The menu bar's actions by command id (the Insert menus' entries are
  // made as they open).
  std::map<int, QAction*> commands_;
  QTimer frameRateTimer_;  // timer 1
  QTimer applyTimer_;      // timer 2

  friend class LayerMoveStep;
  friend class PropertyStep;
};

}  // namespace sondrel
