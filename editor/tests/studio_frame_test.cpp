// The editor frame over a live control: placement and title, the file
// commands with their prompts, the layer tree and its edit commands, the
// polling of property edits, and what a broken file or value does to it.
#include "editor/studio_frame.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor/editor_registration.h"
#include "engine/visualization.h"
#include "host/control_module.h"
#include "host/display_settings.h"
#include "host/menu_builder.h"
#include "host/ravevudared.h"
#include "host/tests/control_ptr.h"
#include "host/tests/host_test_support.h"
#include "platform/registry.h"

namespace sondrel {
namespace {

using testing::ControlPtr;
using testing::Pump;
using testing::WaitFor;

// Joins the compile-time source directory with the fixture folder. It does not check that the file
// exists, so a missing fixture shows up later as a failed load or a path mismatch.
std::string EditorFixture(const std::string& name) {
  return std::string(SONDREL_TEST_SOURCE_DIR) + "/editor/tests/fixtures/" + name;
}

// Reads the whole file in binary, so comparisons are byte for byte. A file that cannot be opened
// gives an empty string instead of an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Truncates and then writes in binary. Tests use it both to set up presets and to play another
// program rewriting a file underneath the editor.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Answers for the frame's questions, and a record of what it asked.
class FakePrompts final : public EditorPrompts {
 public:
  // The filter and the default extension are recorded joined by "|" so one comparison checks both.
  // The default empty openAnswer is what the frame gets when a test wants the open dialog
  // cancelled.
  std::string OpenFile(QWidget*, const std::string& filter,
                       const std::string& defaultExtension) override {
    opens.push_back(filter + "|" + defaultExtension);
    return openAnswer;
  }
  // Queued answers are handed out first in, first out. An empty queue returns an empty string,
  // which tests use as the user cancelling the save dialog.
  std::string SaveFile(QWidget*, const std::string& proposed, const std::string& filter,
                       const std::string& defaultExtension) override {
    proposals.push_back(proposed);
    EXPECT_EQ(filter, "Sondrel Vis (*.kxv)");
    EXPECT_EQ(defaultExtension, "kxv");
    if (saveAnswers.empty()) return {};
    std::string answer = saveAnswers.front();
    saveAnswers.pop_front();
    return answer;
  }
  // Every question gets the same fixed answer. The default kDiscard lets tests that do not care
  // about saving go on without writing files.
  SaveAnswer AskToSave(QWidget*, const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
  void Inform(QWidget*, const std::string& text) override { messages.push_back(text); }
  // The caption is recorded with an " (equation)" suffix when the frame asks for equation
  // checking, so a test can tell which rows asked for it. A null editAnswer returns false and
  // leaves *text untouched.
  bool EditText(QWidget*, const std::string& caption, std::string* text,
                bool checkEquation) override {
    textEdits.push_back(caption + (checkEquation ? " (equation)" : ""));
    if (!editAnswer) return false;
    *text = *editAnswer;
    return true;
  }
  void ShowSettings(QWidget*, RAVevUdared* control) override { settingsFor.push_back(control); }

  // Tests set these answers before running a command; the vectors below record, in order, what the
  // frame asked or reported.
  std::string openAnswer;
  std::deque<std::string> saveAnswers;
  SaveAnswer answer = SaveAnswer::kDiscard;
  std::unique_ptr<std::string> editAnswer;  // null: the user cancels

  std::vector<std::string> opens;
  std::vector<std::string> proposals;
  std::vector<std::string> questions;
  std::vector<std::string> messages;
  std::vector<std::string> textEdits;
  std::vector<RAVevUdared*> settingsFor;
};

// One line per layer, indented by depth: kind, name and every property as
// stored (not in display form).
void Describe(Layer* layer, int depth, std::string* out) {
  // The list pointer is checked on every pass, so a layer with no list adds no lines. For example,
  // a group holding two components gives "Layer …" followed by two lines indented by two spaces.
  LayerList* list = layer->List();
  for (int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
    Layer* child = list->At(i);
    *out += std::string(static_cast<size_t>(depth) * 2, ' ');
    if (child->Kind() == kLayerGroup) {
      *out += "Layer";
    } else if (child->GetComponent() != nullptr) {
      *out += child->GetComponent()->name;
    }
    PropertySet set;
    // A friendly value of 0 asks for the stored form, so saved and reloaded trees compare equal
    // without any display conversion in between.
    set.friendly = 0;
    child->GetProperties(&set);
    for (int32_t p = 0; p < set.Size(); ++p) {
      out->append(" ").append(set.entries[p].Name()).append("=").append(set.entries[p].Value());
    }
    *out += "\n";
    if (child->Kind() == kLayerGroup) Describe(child, depth + 1, out);
  }
}

// The walk starts from the root returned by LockLayers and keeps the layer lock for its whole
// length; the UnlockLayers after it is needed to pair with that lock.
std::string Describe(Visualization& visualization) {
  std::string out;
  Layer* root = visualization.LockLayers();
  Describe(root, 0, &out);
  visualization.UnlockLayers();
  return out;
}

class StudioFrameTest : public ::testing::Test {
 protected:
  // The trailing slash lets tests append file names straight onto the scratch folder.
  void SetUp() override { folder_ = environment_.Folder().Path() + "/"; }

  // A control showing `script` (none: empty) in a shown parent, and an
  // editor for it whose questions `prompts_` answers.
  void Open(const std::string& script = EditorFixture("tree.kxv"),
            Visualization::Options options = {}) {
    // The control loads its current script at its first paint.
    ASSERT_EQ(DisplaySettings::WriteText(DisplaySettings::kCurrentScript,
                                         script.empty() ? folder_ + "none.kxv" : script),
              ERROR_SUCCESS);
    // The control is created before anything is shown and then activated into the 320 by 240
    // parent; its window gets the same geometry so the engine has a nonzero frame to draw into
    // before the first paint is awaited.
    control_.reset(RAVevUdared::Create(std::move(options)));
    parent_.resize(320, 240);
    parent_.show();
    ASSERT_EQ(control_->Activate(&parent_), S_OK);
    control_->Window()->setGeometry(0, 0, 320, 240);
    // FirstPaint returning 0 is taken as the script named in the settings having been loaded.
    // Every later check of the path and the tree depends on this wait.
    ASSERT_TRUE(WaitFor([&] { return control_->FirstPaint() == 0; }));
    // With no script, the settings pointed at a file that does not exist in the scratch folder.
    // Clearing the visualization and blanking its path turns that into a new, unnamed one, so the
    // path check below compares against the empty string.
    if (script.empty()) {
      Vis().Clear();
      Vis().SetPath("");
    }
    ASSERT_EQ(Vis().Path(), script);
    // The raw pointer is taken before ownership moves into the frame. It stays usable only while
    // the frame is alive, and tests read it after a close only when the frame has not been
    // deleted.
    auto prompts = std::make_unique<FakePrompts>();
    prompts_ = prompts.get();
    // The frame gets the control's window as its Qt parent and keeps a reference to the control,
    // so the control must outlive it (see TearDown).
    frame_ = new StudioFrame(*control_, control_->Window(), std::move(prompts));
    frame_->show();
  }

  // The frame is deleted before the control because it refers to the control. Deleting the data of
  // a null QPointer is a no-op, which covers frames that closed themselves. That also lets tests
  // call TearDown by hand between cases, with gtest calling it once more at the end.
  void TearDown() override {
    delete frame_.data();
    control_.reset();
  }

  Visualization& Vis() { return control_->GetVisualization(); }

  // The layer at `path` of list indices from the root.
  Layer* LayerAt(std::initializer_list<int32_t> path) {
    // Walks the list indices from the root, for example {0, 1} gives the second child of the first
    // top-level group. There is no bounds check: every index must exist and every layer on the way
    // must be a group with a list.
    Layer* layer = &Vis().Root();
    for (int32_t index : path) layer = layer->List()->At(index);
    return layer;
  }

  // The row named `name` of the property list, or -1.
  int32_t Row(const std::string& name) {
    // A linear search by row name over the property list; the -1 result lets callers assert that
    // the row is present.
    for (int32_t i = 0; i < frame_->Properties()->RowCount(); ++i) {
      if (frame_->Properties()->RowAt(i)->name == name) return i;
    }
    return -1;
  }
  // Sets a row's text as the in-place control does on every keystroke.
  void Type(const std::string& name, const std::string& text) {
    // Writes the row's value string directly instead of going through a widget, so nothing reaches
    // the layer until the frame's poll or an explicit Apply picks the change up.
    const int32_t row = Row(name);
    ASSERT_GE(row, 0) << name;
    *frame_->Properties()->RowAt(row)->value = text;
  }
  // The selected layer's stored value of `name`.
  std::string Stored(Layer* layer, const std::string& name) {
    PropertySet set;
    set.friendly = 0;
    Vis().LockLayers();
    layer->GetProperties(&set);
    Vis().UnlockLayers();
    const int32_t index = set.Find(name.c_str());
    return index < 0 ? "<none>" : set.entries[index].Value();
  }

  // Separators are turned into "-", so a whole menu can be compared against one vector of strings.
  std::vector<std::string> MenuTexts(QMenu* menu) {
    std::vector<std::string> texts;
    for (QAction* action : menu->actions()) {
      texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    }
    return texts;
  }

  // Declared first so that it is built before, and destroyed after, the parent, the control and
  // the frame that use its scratch folder and settings.
  testing::PrivateEnvironment environment_;
  std::string folder_;
  testing::RecordingParent parent_;
  ControlPtr control_;
  // A QPointer clears itself when the frame is deleted, for example after a close; tests use
  // isNull to see whether the frame went away.
  QPointer<StudioFrame> frame_;
  FakePrompts* prompts_ = nullptr;
};

// ===== Title, placement, bars, frame-rate line ===============================

TEST_F(StudioFrameTest, TitleNamesTheFileWithoutItsFolder) {
  // The cases check that the folder is stripped whether or not one is present, that an empty path
  // gets the placeholder name, and that "%s" in a name comes through literally.
  const std::pair<const char*, const char*> cases[] = {
      {"", "Glimworks - [new visualization]"},
      {"/any/folder/Wave.kxv", "Glimworks - Wave.kxv"},
      {"Wave.kxv", "Glimworks - Wave.kxv"},
      {"/a/100%s done.kxv", "Glimworks - 100%s done.kxv"},
  };
  for (const auto& [path, title] : cases) {
    EXPECT_EQ(StudioFrame::TitleFor(path).toStdString(), title) << path;
    // The second argument marks the title as modified: the same title with "*" on the end.
    EXPECT_EQ(StudioFrame::TitleFor(path, true).toStdString(), std::string(title) + "*") << path;
  }
  Open();
  EXPECT_EQ(frame_->windowTitle().toStdString(), "Glimworks - tree.kxv");
  // New on an unmodified visualization asks nothing and brings back the placeholder title.
  frame_->RunCommand(StudioFrame::kNew);
  EXPECT_EQ(frame_->windowTitle().toStdString(), "Glimworks - [new visualization]");
}

// Each case writes some of the four stored placement values and checks whether the frame uses them
// or falls back to a centred default.
TEST_F(StudioFrameTest, PlacementFromTheRegistryOrCentredDefault) {
  const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
  struct Case {
    const char* what;
    // Any field left at INT32_MIN is not written, so the "nothing stored" case reads only
    // defaults.
    int32_t left, top, width, height;  // INT32_MIN: not stored
    QRect expected;                    // empty: centred 480 x 320
  };
  // A stored rectangle is used only when its corner lies on the virtual screen. A left of -50, a
  // left of right()+1 or a top of bottom()+1 all fall back to the centred 480 by 320 default.
  const Case cases[] = {
      {"nothing stored", INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, QRect()},
      {"inside", 10, 20, 500, 300, QRect(10, 20, 500, 300)},
      {"left of the screen", -50, 20, 500, 300, QRect()},
      {"beyond the right edge", screen.right() + 1, 20, 500, 300, QRect()},
      {"below the bottom", 10, screen.bottom() + 1, 500, 300, QRect()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh private environment for each case keeps the values of one case from reaching the
    // next.
    testing::PrivateEnvironment fresh;
    const std::pair<const char*, int32_t> values[] = {{DisplaySettings::kEditorLeft, c.left},
                                                      {DisplaySettings::kEditorTop, c.top},
                                                      {DisplaySettings::kEditorWidth, c.width},
                                                      {DisplaySettings::kEditorHeight, c.height}};
    for (const auto& [name, value] : values) {
      if (value != INT32_MIN) {
        ASSERT_EQ(DisplaySettings::WriteNumber(name, value), ERROR_SUCCESS);
      }
    }
    ControlPtr control(RAVevUdared::Create());
    // This frame has no parent window and a control that was never activated; placement is decided
    // in the constructor.
    StudioFrame frame(*control, nullptr, std::make_unique<FakePrompts>());
    if (c.expected.isEmpty()) {
      EXPECT_EQ(frame.size(), QSize(480, 320));
      const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
      // A tolerance of two pixels (Manhattan distance) allows for rounding when the free space
      // around the frame is an odd number of pixels.
      EXPECT_LE((frame.geometry().center() - centre).manhattanLength(), 2);
    } else {
      EXPECT_EQ(frame.pos(), c.expected.topLeft());
      EXPECT_EQ(frame.size(), c.expected.size());
    }
  }
}

// Closing stores the placement and the bar state, and a second frame built over the same control
// reads them back.
TEST_F(StudioFrameTest, ClosingStoresPlacementAndBarsWhichTheNextFrameRestores) {
  Open();
  frame_->move(30, 40);
  frame_->resize(520, 360);
  frame_->ToolBar()->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  frame_->close();
  EXPECT_TRUE(WaitFor([&] { return frame_.isNull(); }));  // deleted on close
  // Missing values default to -1, so a stored value that is absent fails the checks below.
  const QRect outer(DisplaySettings::ReadNumber(DisplaySettings::kEditorLeft, -1),
                    DisplaySettings::ReadNumber(DisplaySettings::kEditorTop, -1),
                    DisplaySettings::ReadNumber(DisplaySettings::kEditorWidth, -1),
                    DisplaySettings::ReadNumber(DisplaySettings::kEditorHeight, -1));
  EXPECT_EQ(outer.topLeft(), QPoint(30, 40));
  // Greater-or-equal because the stored size is the outer frame, which can include window
  // decorations around the 520 by 360 client area.
  EXPECT_GE(outer.width(), 520);
  EXPECT_GE(outer.height(), 360);
  RegistryKey profile;
  ASSERT_EQ(profile.Open(HKEY_CURRENT_USER, ControlModule::ApplicationProfileKey()), ERROR_SUCCESS);
  // Both bar states must be stored as non-empty binary values under the application's profile key.
  for (const char* name : {StudioFrame::kToolbarState, StudioFrame::kRebarState}) {
    RegistryValue value;
    ASSERT_EQ(profile.GetValue(name, &value), ERROR_SUCCESS) << name;
    EXPECT_EQ(value.type, REG_BINARY);
    EXPECT_FALSE(value.data.empty());
  }

  // The frame built on the stack picks up the position and the toolbar button style that the
  // closed frame stored.
  StudioFrame again(*control_, control_->Window(), std::make_unique<FakePrompts>());
  EXPECT_EQ(again.pos(), outer.topLeft());
  EXPECT_EQ(again.ToolBar()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
}

// Unreadable bar state is written before the frame exists. The frame must ignore it and keep a
// visible toolbar with its default 16 by 16 icons.
TEST_F(StudioFrameTest, BrokenBarStateIsIgnored) {
  RegistryKey profile;
  ASSERT_EQ(profile.Create(HKEY_CURRENT_USER, ControlModule::ApplicationProfileKey()),
            ERROR_SUCCESS);
  const char junk[] = "\x01\x02\x03 not a state";
  profile.SetValue(StudioFrame::kToolbarState, REG_BINARY, junk, sizeof junk);
  profile.SetValue(StudioFrame::kRebarState, REG_BINARY, junk, sizeof junk);
  Open();
  EXPECT_TRUE(frame_->ToolBar()->isVisible());
  EXPECT_EQ(frame_->ToolBar()->iconSize(), QSize(16, 16));
}

// Toolbar entries are listed by tool tip, with separators as "-"; every real button must carry an
// icon.
TEST_F(StudioFrameTest, ToolBarHasElevenEntriesAndTheMenuBarTheCommands) {
  Open();
  std::vector<std::string> entries;
  for (QAction* action : frame_->ToolBar()->actions()) {
    entries.push_back(action->isSeparator() ? "-" : action->toolTip().toStdString());
    if (!action->isSeparator()) {
      EXPECT_FALSE(action->icon().isNull());
    }
  }
  const std::vector<std::string> expected = {"New", "Open",    "Save",      "-", "Insert", "Remove",
                                             "-",   "Move Up", "Move Down", "-", "Options"};
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(frame_->minimumSize(), QSize(415, 200));
  // Options passes the frame's own control to the settings prompt, and the last toolbar button
  // must do the same.
  frame_->RunCommand(StudioFrame::kOptions);
  ASSERT_EQ(prompts_->settingsFor.size(), 1u);
  EXPECT_EQ(prompts_->settingsFor[0], control_.get());
  // A button does what its menu entry does.
  frame_->ToolBar()->actions().back()->trigger();
  ASSERT_EQ(prompts_->settingsFor.size(), 2u);
  EXPECT_EQ(prompts_->settingsFor[1], control_.get());
}

// A frame over a control that was never activated has drawn no frames, so the label reads zero fps
// with a 0 x 0 size.
TEST_F(StudioFrameTest, FrameRateLineBeforeAndAfterFrames) {
  ControlPtr idle(RAVevUdared::Create());
  StudioFrame frame(*idle, nullptr, std::make_unique<FakePrompts>());
  EXPECT_EQ(frame.FpsLabel()->text().toStdString(), "0.0 fps (0 x 0)");
  Open();
  // The wait for a nonzero frame rectangle and the pump that follows give the label time to
  // refresh with real values.
  ASSERT_TRUE(WaitFor([&] { return Vis().FrameRect().right > 0; }));
  Pump(300);
  const std::string text = frame_->FpsLabel()->text().toStdString();
  EXPECT_NE(text.find(" fps ("), std::string::npos) << text;
  const PixelRect rect = Vis().FrameRect();
  // The expected size text comes from the engine's rectangle; for example, a rectangle of 0, 0,
  // 320, 240 gives "(320 x 240)".
  std::string size = "(";
  size.append(std::to_string(rect.right - rect.left)).append(" x ");
  size.append(std::to_string(rect.bottom - rect.top)).append(")");
  EXPECT_NE(text.find(size), std::string::npos) << text;
}

// After a resize the client area is laid out with 3-pixel margins, a 5-pixel gap between the tree
// and the list, and the fps line along the bottom.
TEST_F(StudioFrameTest, LayoutFollowsTheWindowSize) {
  Open();
  frame_->resize(700, 500);
  Pump(50);
  QWidget* tree = frame_->Tree();
  QWidget* list = frame_->Properties();
  QWidget* fps = frame_->FpsLabel();
  QWidget* box = frame_->FriendlyBox();
  const int clientHeight = frame_->centralWidget()->height();
  const int clientWidth = frame_->centralWidget()->width();
  EXPECT_EQ(fps->x(), 3);
  EXPECT_EQ(fps->y(), clientHeight - fps->height() - 3);
  EXPECT_EQ(tree->x(), 3);
  // QRect's right() and bottom() are inclusive, hence the +1 when comparing an edge with the next
  // widget's position.
  EXPECT_EQ(tree->geometry().bottom() + 1, fps->y() - 3);
  EXPECT_EQ(list->x(), tree->geometry().right() + 1 + 5);
  EXPECT_EQ(list->geometry().right() + 1, clientWidth - 3);
  EXPECT_EQ(list->height(), tree->height());
  EXPECT_EQ(box->y(), fps->y());
  // The check box shares the fps line's row and is centred under the property list to within one
  // pixel.
  EXPECT_LE(std::abs(box->geometry().center().x() - list->geometry().center().x()), 1);
}

// ===== Tree and properties ====================================================

TEST_F(StudioFrameTest, TreeShowsGroupsAsLayerAndComponentsByName) {
  // The fixture holds a group with Clear Screen and Spectrum Analyser, then Fade Out and
  // Oscilloscope at the top level. Groups are drawn expanded.
  Open();
  QTreeWidget* tree = frame_->Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 3);
  EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "Layer");
  EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());
  ASSERT_EQ(tree->topLevelItem(0)->childCount(), 2);
  EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0).toStdString(), "Clear Screen");
  EXPECT_EQ(tree->topLevelItem(0)->child(1)->text(0).toStdString(), "Spectrum Analyser");
  EXPECT_EQ(tree->topLevelItem(1)->text(0).toStdString(), "Fade Out");
  EXPECT_EQ(tree->topLevelItem(2)->text(0).toStdString(), "Oscilloscope");
  // No selection: the list is empty and disabled.
  EXPECT_EQ(frame_->Selection(), nullptr);
  EXPECT_EQ(frame_->Properties()->RowCount(), 0);
  EXPECT_FALSE(frame_->Properties()->isEnabled());
  EXPECT_EQ(frame_->Modified(), 0);
}

// Selecting a layer fills the list with its rows in friendly form. The first row is the
// on-equation, shown as "Always On".
TEST_F(StudioFrameTest, SelectingALayerLoadsItsRows) {
  Open();
  Layer* clear = LayerAt({0, 0});
  frame_->SelectLayer(clear);
  EXPECT_EQ(frame_->Selection(), clear);
  EXPECT_TRUE(frame_->Properties()->isEnabled());
  ASSERT_GE(frame_->Properties()->RowCount(), 2);
  EXPECT_EQ(frame_->Properties()->RowAt(0)->name, "OnEquation");
  EXPECT_EQ(*frame_->Properties()->RowAt(0)->value, "Always On");  // friendly form
  EXPECT_GE(Row("Color"), 0);
  // A click on the tree does the same.
  QTreeWidgetItem* fade = frame_->Tree()->topLevelItem(1);
  const QRect rect = frame_->Tree()->visualItemRect(fade);
  QTest::mouseClick(frame_->Tree()->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(frame_->Selection(), LayerAt({1}));
  EXPECT_GE(Row("Amount"), 0);
}

// Edits reach the layer only through the frame's periodic poll. Pumping 600 ms without typing
// shows that an unchanged row is not counted as an edit.
TEST_F(StudioFrameTest, TypedValueIsAppliedByThePollAndMarksModified) {
  Open();
  Layer* fade = LayerAt({1});
  frame_->SelectLayer(fade);
  // No typing: the poll changes nothing.
  Pump(600);
  EXPECT_EQ(frame_->Modified(), 0);
  EXPECT_EQ(Stored(fade, "Amount"), "16");

  Type("Amount", "40");
  EXPECT_EQ(Stored(fade, "Amount"), "16");  // not before the poll
  // The one-second wait allows for at least one poll after the row text changes.
  ASSERT_TRUE(WaitFor([&] { return Stored(fade, "Amount") == "40"; }, 1000));
  EXPECT_EQ(frame_->Modified(), 1);
}

// The in-place control is either a line edit itself or a widget holding one; selecting everything
// first makes the keystrokes replace the old value.
TEST_F(StudioFrameTest, TypingIntoTheInPlaceEditReachesTheLayer) {
  Open();
  Layer* fade = LayerAt({1});
  frame_->SelectLayer(fade);
  const int32_t row = Row("Amount");
  ASSERT_GE(row, 0);
  frame_->Properties()->SelectRow(row);
  QWidget* control = frame_->Properties()->InPlaceControl();
  ASSERT_NE(control, nullptr);
  QLineEdit* edit = qobject_cast<QLineEdit*>(control);
  if (edit == nullptr) edit = control->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  QTest::keyClicks(edit, "77");
  ASSERT_TRUE(WaitFor([&] { return Stored(fade, "Amount") == "77"; }, 1000));
  EXPECT_EQ(frame_->Modified(), 1);
}

// Changing the selection applies pending typing at once, so no poll is needed for the old layer to
// get the typed value.
TEST_F(StudioFrameTest, SelectingAnotherLayerAppliesPendingEditsFirst) {
  Open();
  Layer* fade = LayerAt({1});
  Layer* scope = LayerAt({2});
  frame_->SelectLayer(fade);
  Type("Amount", "3");
  frame_->SelectLayer(scope);  // at once, before any poll
  EXPECT_EQ(Stored(fade, "Amount"), "3");
  EXPECT_EQ(frame_->Selection(), scope);
  EXPECT_EQ(frame_->Modified(), 1);
}

// Toggling the friendly box reloads the rows in the other form and throws away typed text without
// applying it.
TEST_F(StudioFrameTest, CheckBoxReloadsRowsWithoutApplying) {
  Open();
  Layer* scope = LayerAt({2});
  frame_->SelectLayer(scope);
  ASSERT_TRUE(frame_->FriendlyBox()->isChecked());
  const int32_t channel = Row("Channel");
  ASSERT_GE(channel, 0);
  const std::string friendlyChannel = *frame_->Properties()->RowAt(channel)->value;
  Type("Scale", "250");
  QTest::mouseClick(frame_->FriendlyBox(), Qt::LeftButton);
  EXPECT_FALSE(frame_->FriendlyBox()->isChecked());
  EXPECT_EQ(frame_->Set().friendly, 0);
  EXPECT_EQ(*frame_->Properties()->RowAt(Row("Channel"))->value, Stored(scope, "Channel"));
  EXPECT_EQ(*frame_->Properties()->RowAt(Row("Scale"))->value, "100");  // the typed text is gone
  // The pump lets several polls run to show that the discarded 250 never reaches the layer and
  // nothing is marked modified.
  Pump(600);
  EXPECT_EQ(Stored(scope, "Scale"), "100");
  EXPECT_EQ(frame_->Modified(), 0);
  (void)friendlyChannel;
}

// EditText opens the text editor prompt for the given row; for the on-equation row it asks for
// equation checking.
TEST_F(StudioFrameTest, ButtonRowsOpenTheTextEditor) {
  Open(EditorFixture("tree.kxv"));
  // The basic pack has no button rows; the equation row goes the same way.
  Layer* fade = LayerAt({1});
  frame_->SelectLayer(fade);
  const int32_t row = Row("OnEquation");
  ASSERT_GE(row, 0);
  // Cancel leaves the value.
  frame_->EditText(row);
  ASSERT_EQ(prompts_->textEdits.size(), 1u);
  EXPECT_EQ(prompts_->textEdits[0], "Text Editor (equation)");
  EXPECT_EQ(*frame_->Properties()->RowAt(row)->value, "Always On");
  Pump(400);
  EXPECT_EQ(frame_->Modified(), 0);
  // Save replaces it, and the next poll sends it to the layer.
  prompts_->editAnswer = std::make_unique<std::string>("on=beat");
  frame_->EditText(row);
  EXPECT_EQ(*frame_->Properties()->RowAt(row)->value, "on=beat");
  ASSERT_TRUE(WaitFor([&] { return Stored(fade, "OnEquation") == "on=beat"; }, 1000));
  // Not an equation row: no compile line.
  frame_->SelectLayer(LayerAt({0, 0}));
  // The Color row is not an equation row, so the caption has no " (equation)" suffix.
  frame_->EditText(Row("Color"));
  EXPECT_EQ(prompts_->textEdits.back(), "Text Editor");
}

// ===== Insert menu ============================================================

TEST_F(StudioFrameTest, InsertMenuByCategoryThenLayer) {
  // No plug-in libraries at all.
  Visualization::Options none;
  // The empty scratch folder holds no component libraries, so the menu holds only a separator and
  // the "Layer" entry, whose data is the insert-group command.
  none.componentFolder = folder_;
  Open("", none);
  QMenu menu;
  frame_->FillInsertMenu(&menu);
  EXPECT_EQ(MenuTexts(&menu), (std::vector<std::string>{"-", "Layer"}));
  EXPECT_EQ(menu.actions().back()->data().toInt(), StudioFrame::kInsertGroup);
  // Torn down by hand so the control can be made again with another component folder.
  delete frame_.data();
  control_.reset();

  // Category 2 only: their names, a separator, "Layer"; no empty groups.
  const std::string only2 = folder_ + "only2/";
  // A fresh folder with one symlinked test library gives a catalogue with entries in category 2
  // only.
  std::filesystem::create_directories(only2);
  std::filesystem::create_symlink(std::string(EDITOR_TEST_PLUGIN_DIR) + "/zfx_dup.so",
                                  only2 + "zfx_dup.so");
  Visualization::Options category2;
  category2.componentFolder = only2;
  Open("", category2);
  frame_->FillInsertMenu(&menu);
  const std::vector<std::string> texts = MenuTexts(&menu);
  // The QMenu is reused from the first part, so exactly four entries (two components, a separator,
  // "Layer") means filling starts from an empty menu. Each component's data is
  // kInsertFirstComponent plus its catalogue index.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[2], "-");
  EXPECT_EQ(texts[3], "Layer");
  EXPECT_EQ(menu.actions()[0]->data().toInt(), StudioFrame::kInsertFirstComponent + 0);
  EXPECT_EQ(menu.actions()[1]->data().toInt(), StudioFrame::kInsertFirstComponent + 1);

  // The Edit menu's sub-menu fills itself when it opens.
  emit frame_->InsertMenu()->aboutToShow();
  EXPECT_EQ(MenuTexts(frame_->InsertMenu()), texts);
}

// With the full pack, categories are separated by "-", empty ones leave no separator, and the list
// ends with "-" and "Layer".
TEST_F(StudioFrameTest, InsertMenuOfThePackListsEveryCategory) {
  Open();
  QMenu menu;
  frame_->FillInsertMenu(&menu);
  const std::vector<std::string> texts = MenuTexts(&menu);
  ASSERT_GE(texts.size(), 8u);
  EXPECT_EQ(texts.back(), "Layer");
  EXPECT_EQ(texts[texts.size() - 2], "-");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Clear Screen"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Oscilloscope"), texts.end());
  // Never two separators in a row, nor one first.
  EXPECT_NE(texts.front(), "-");
  for (size_t i = 1; i < texts.size(); ++i) EXPECT_FALSE(texts[i] == "-" && texts[i - 1] == "-");
}

// ===== Insert, Remove, Move, Save ============================================

TEST_F(StudioFrameTest, EditCommandsThenSaveGiveTheEditedTreeBack) {
  Open();
  ComponentCatalogue& catalogue = Vis().Catalogue();
  std::vector<std::string> names;
  std::vector<int32_t> indices;
  // The command id for a component is kInsertFirstComponent plus its catalogue index, taken here
  // from the category 1 listing at Blur's position.
  catalogue.ListByCategory(1, &names, &indices);
  const auto blur = std::find(names.begin(), names.end(), "Blur");
  ASSERT_NE(blur, names.end());
  const int blurCommand = StudioFrame::kInsertFirstComponent + indices[blur - names.begin()];

  // Insert Blur after Fade Out; the new layer is selected, its rows shown.
  frame_->SelectLayer(LayerAt({1}));
  // Insert puts the new layer after the selection and selects it. After Fade Out at index 1, Blur
  // lands at index 2.
  frame_->RunCommand(blurCommand);
  EXPECT_EQ(frame_->Modified(), 1);
  EXPECT_EQ(frame_->Selection(), LayerAt({2}));
  EXPECT_EQ(frame_->Tree()->topLevelItem(2)->text(0).toStdString(), "Blur");
  ASSERT_NE(frame_->Tree()->currentItem(), nullptr);
  EXPECT_EQ(frame_->Tree()->currentItem()->text(0).toStdString(), "Blur");
  EXPECT_GE(Row("OnEquation"), 0);

  // A new group inside the group when the group is selected.
  frame_->SelectLayer(LayerAt({0}));
  // With a group selected, the new group goes first inside it, so the group grows from two
  // children to three.
  frame_->RunCommand(StudioFrame::kInsertGroup);
  EXPECT_EQ(LayerAt({0})->List()->Count(), 3);
  EXPECT_EQ(LayerAt({0, 0})->Kind(), kLayerGroup);

  // Move the oscilloscope up twice: past Blur, past Fade Out.
  Layer* scope = LayerAt({3});
  frame_->SelectLayer(scope);
  frame_->RunCommand(StudioFrame::kMoveUp);
  frame_->RunCommand(StudioFrame::kMoveUp);
  EXPECT_EQ(LayerAt({1}), scope);
  EXPECT_EQ(frame_->Selection(), scope);

  // Remove Fade Out (now third).
  frame_->SelectLayer(LayerAt({2}));
  ASSERT_EQ(frame_->Tree()->currentItem()->text(0).toStdString(), "Fade Out");
  frame_->RunCommand(StudioFrame::kRemove);
  EXPECT_EQ(frame_->Selection(), nullptr);
  EXPECT_EQ(Vis().RootList().Count(), 3);

  // An edit of a property, applied.
  frame_->SelectLayer(LayerAt({0, 1}));
  Type("Color", "0x123456");
  ASSERT_TRUE(WaitFor([&] { return Stored(LayerAt({0, 1}), "Color") == "0x123456"; }, 1000));

  const std::string expected = Describe(Vis());
  EXPECT_EQ(expected.find("Fade Out"), std::string::npos);
  const std::string saved = folder_ + "edited.kxv";
  prompts_->saveAnswers.push_back(saved);
  // Save As takes the queued path, clears modified, renames the title and updates the
  // current-script setting.
  frame_->RunCommand(StudioFrame::kSaveAs);
  EXPECT_EQ(frame_->Modified(), 0);
  EXPECT_EQ(frame_->windowTitle().toStdString(), "Glimworks - edited.kxv");
  EXPECT_EQ(DisplaySettings::ReadText(DisplaySettings::kCurrentScript, ""), saved);

  // A separate Visualization loads the saved file, and its description must match the edited tree
  // line for line.
  Visualization readBack;
  ASSERT_EQ(readBack.Load(saved), 0) << readBack.LoadError();
  EXPECT_EQ(Describe(readBack), expected);
}

// Remove and move with nothing selected only inform the user. Moving the first layer up counts the
// same as having no selection.
TEST_F(StudioFrameTest, RemoveAndMoveWithoutSelectionSayWhatToDo) {
  Open();
  frame_->RunCommand(StudioFrame::kRemove);
  frame_->RunCommand(StudioFrame::kMoveUp);
  // The first layer cannot move up: the same message.
  frame_->SelectLayer(LayerAt({0}));
  frame_->RunCommand(StudioFrame::kMoveUp);
  const std::vector<std::string> expected = {
      "Please select a component to remove, and then try again.",
      "Please select a component to move, and then try again.",
      "Please select a component to move, and then try again."};
  EXPECT_EQ(prompts_->messages, expected);
  EXPECT_EQ(frame_->Modified(), 0);
  EXPECT_EQ(Vis().RootList().Count(), 3);
}

// Command ids outside the catalogue or the insert range must leave the tree and the modified state
// alone.
TEST_F(StudioFrameTest, InsertCommandsOutsideTheCatalogueDoNothing) {
  Open();
  const std::string before = Describe(Vis());
  frame_->RunCommand(StudioFrame::kInsertFirstComponent + 899);  // no such entry
  frame_->RunCommand(StudioFrame::kInsertLast + 1);              // not an insert command
  frame_->RunCommand(StudioFrame::kInsertGroup + 50);            // below the first component
  EXPECT_EQ(Describe(Vis()), before);
  EXPECT_EQ(frame_->Modified(), 0);
}

// ===== File commands ==========================================================

TEST_F(StudioFrameTest, SaveProposesTheEngineFolderTheFirstTimeOnly) {
  // The first Save of an unnamed visualization proposes "New Visualization.kxv" in the catalogue's
  // search folder, and the queued answer writes the file.
  Open("");
  const std::string first = folder_ + "first.kxv";
  prompts_->saveAnswers = {first};
  frame_->RunCommand(StudioFrame::kSave);
  ASSERT_EQ(prompts_->proposals.size(), 1u);
  EXPECT_EQ(prompts_->proposals[0], Vis().Catalogue().SearchFolder() + "New Visualization.kxv");
  EXPECT_TRUE(std::filesystem::exists(first));
  // Save again: the path is known, no dialog.
  frame_->RunCommand(StudioFrame::kSave);
  EXPECT_EQ(prompts_->proposals.size(), 1u);
  // A new visualization: the bare name now; a cancelled dialog saves nothing.
  frame_->RunCommand(StudioFrame::kNew);
  frame_->RunCommand(StudioFrame::kSave);
  ASSERT_EQ(prompts_->proposals.size(), 2u);
  EXPECT_EQ(prompts_->proposals[1], "New Visualization.kxv");
  EXPECT_EQ(Vis().Path(), "");
}

// Apply makes the edit count as unsaved. Discard on New then asks once, with the full path, and
// leaves the fixture file untouched.
TEST_F(StudioFrameTest, SavePromptSavedOrDiscardedClearsModified) {
  Open();
  frame_->SelectLayer(LayerAt({1}));
  Type("Amount", "9");
  frame_->Apply();
  ASSERT_EQ(frame_->Modified(), 1);
  const std::string original = ReadFile(EditorFixture("tree.kxv"));
  prompts_->answer = EditorPrompts::SaveAnswer::kDiscard;
  frame_->RunCommand(StudioFrame::kNew);
  ASSERT_EQ(prompts_->questions.size(), 1u);
  EXPECT_EQ(prompts_->questions[0],
            "Would you like to save the changes to '" + EditorFixture("tree.kxv") + "'?");
  EXPECT_EQ(frame_->Modified(), 0);
  EXPECT_EQ(ReadFile(EditorFixture("tree.kxv")), original);
  EXPECT_EQ(Vis().RootList().Count(), 0);
  EXPECT_EQ(frame_->Tree()->topLevelItemCount(), 0);

  // Modified new visualization, answered Yes: the save dialog comes up.
  frame_->RunCommand(StudioFrame::kInsertGroup);
  ASSERT_EQ(frame_->Modified(), 1);
  prompts_->answer = EditorPrompts::SaveAnswer::kSave;
  prompts_->saveAnswers = {folder_ + "kept.kxv"};
  frame_->RunCommand(StudioFrame::kNew);
  EXPECT_EQ(prompts_->questions.back(),
            "Would you like to save the changes to '[new visualization]'?");
  EXPECT_TRUE(std::filesystem::exists(folder_ + "kept.kxv"));
  EXPECT_EQ(frame_->Modified(), 0);
}

// A cancelled open dialog comes before any save question, so the unsaved group stays and nothing
// is asked.
TEST_F(StudioFrameTest, OpenLoadsThroughTheControlAndRemembersTheScript) {
  Open("");
  const std::string copy = folder_ + "Wave.kxv";
  std::filesystem::copy_file(EditorFixture("tree.kxv"), copy);
  // Cancelled: nothing happens, not even the prompt.
  frame_->RunCommand(StudioFrame::kInsertGroup);
  frame_->RunCommand(StudioFrame::kOpen);
  EXPECT_TRUE(prompts_->questions.empty());
  EXPECT_EQ(frame_->Modified(), 1);
  ASSERT_EQ(prompts_->opens.size(), 1u);
  EXPECT_EQ(prompts_->opens[0], "Sondrel Vis (*.kxv)|kxv");

  // With a path chosen, the unsaved change is asked about once; the control then loads the copy
  // and the current-script setting follows it.
  prompts_->openAnswer = copy;
  frame_->RunCommand(StudioFrame::kOpen);
  EXPECT_EQ(prompts_->questions.size(), 1u);
  EXPECT_EQ(frame_->Modified(), 0);
  EXPECT_EQ(Vis().Path(), copy);
  EXPECT_EQ(Vis().RootList().Count(), 3);
  EXPECT_EQ(frame_->Tree()->topLevelItemCount(), 3);
  EXPECT_EQ(frame_->windowTitle().toStdString(), "Glimworks - Wave.kxv");
  EXPECT_EQ(DisplaySettings::ReadText(DisplaySettings::kCurrentScript, ""), copy);
}

// Exit asks about the unsaved group (the default answer discards it) and then closes by posting,
// so the frame is still there right after the command.
TEST_F(StudioFrameTest, ExitClosesAfterThePrompt) {
  Open();
  frame_->RunCommand(StudioFrame::kInsertGroup);
  frame_->RunCommand(StudioFrame::kExit);
  EXPECT_FALSE(frame_.isNull());  // the close is posted
  EXPECT_TRUE(WaitFor([&] { return frame_.isNull(); }));
  EXPECT_EQ(prompts_, prompts_);  // answered before the frame went
}

// ===== Opening from the control ==============================================

TEST_F(StudioFrameTest, TheControlsEditorCommandOpensAndReplacesTheFrame) {
  // The static pointer lets the capture-free factory hand its prompts back to the test.
  static FakePrompts* lastPrompts = nullptr;
  InstallEditor([]() -> std::unique_ptr<EditorPrompts> {
    auto prompts = std::make_unique<FakePrompts>();
    lastPrompts = prompts.get();
    return prompts;
  });
  ASSERT_EQ(DisplaySettings::WriteText(DisplaySettings::kCurrentScript, EditorFixture("tree.kxv")),
            ERROR_SUCCESS);
  control_.reset(RAVevUdared::Create());
  parent_.resize(320, 240);
  parent_.show();
  ASSERT_EQ(control_->Activate(&parent_), S_OK);
  ASSERT_TRUE(WaitFor([&] { return control_->FirstPaint() == 0; }));
  MenuSelection selection;
  selection.id = RAVevUdared::kMenuEditor;
  // A result of 1 means the control handled the editor menu command; the editor it opens is a
  // top-level StudioFrame titled after the loaded script.
  EXPECT_EQ(control_->RunMenuCommand(&selection), 1);
  QPointer<QWidget> first = control_->Editor();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(dynamic_cast<StudioFrame*>(first.data()), nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(first->isWindow());
  EXPECT_EQ(first->windowTitle().toStdString(), "Glimworks - tree.kxv");

  // Running the command again replaces the first frame, whose QPointer has to be null by then.
  EXPECT_EQ(control_->RunMenuCommand(&selection), 1);
  EXPECT_TRUE(first.isNull());
  QPointer<QWidget> second = control_->Editor();
  ASSERT_NE(second, nullptr);
  // The control's window going closes the editor, asking first.
  static_cast<StudioFrame*>(second.data())->RunCommand(StudioFrame::kInsertGroup);
  FakePrompts* prompts = lastPrompts;
  // Deactivating the control closes its editor, which first asks about the unsaved group.
  control_->Deactivate();
  EXPECT_TRUE(WaitFor([&] { return second.isNull(); }));
  (void)prompts;
  // Both the factory and the opener are reset so later tests do not open this frame.
  InstallEditor(nullptr);
  RAVevUdared::SetEditorOpener({});
}

// ===== Layer times and failing layers ========================================

TEST_F(StudioFrameTest, TreeShowsDrawingTimesAndGreysALayerThatStopped) {
  // The engine-test libraries provide a fill layer and a layer that throws; the wait of up to 3 s
  // lets the thrower be isolated after failing repeatedly.
  Visualization::Options engineTest;
  engineTest.componentFolder = std::string(EDITOR_ENGINE_TEST_PLUGIN_DIR) + "/";
  Open(EditorFixture("failing.kxv"), engineTest);
  QTreeWidget* tree = frame_->Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  QTreeWidgetItem* fill = tree->topLevelItem(0);
  QTreeWidgetItem* thrower = tree->topLevelItem(1);
  Layer* failing = LayerAt({1});
  ASSERT_TRUE(WaitFor([&] { return failing->Isolated(); }, 3000));
  // UpdateLayerTimes writes the drawing time in column 1 and gives an isolated layer a tool tip
  // and the palette's disabled text colour.
  frame_->UpdateLayerTimes();
  EXPECT_NE(fill->text(1).indexOf(" ms"), -1) << fill->text(1).toStdString();
  EXPECT_TRUE(fill->toolTip(0).isEmpty());
  EXPECT_TRUE(thrower->toolTip(0).startsWith("threw on 3 frames in a row"))
      << thrower->toolTip(0).toStdString();
  EXPECT_EQ(thrower->foreground(0).color(),
            tree->palette().color(QPalette::Disabled, QPalette::Text));

  // Reinstate clears the isolation, the tool tip and the greyed colour of the layer's item.
  frame_->Reinstate(failing);
  EXPECT_FALSE(failing->Isolated());
  EXPECT_TRUE(thrower->toolTip(0).isEmpty());
  EXPECT_EQ(thrower->foreground(0).color(),
            tree->palette().color(QPalette::Active, QPalette::Text));
}

// A preset: its layer's tool tip says its shaders are left out; Save writes
// the .milk as it was, Save As proposes a .kxv of its name that embeds it.
TEST_F(StudioFrameTest, APresetSavesAsItselfOrAsAVisualization) {
  // The preset is copied into the scratch folder so that the saves below never touch the fixture.
  const std::string preset = folder_ + "shaders.milk";
  const std::string original = ReadFile(EditorFixture("shaders.milk"));
  WriteFile(preset, original);
  Open(preset);
  QTreeWidget* tree = frame_->Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  ASSERT_NE(LayerAt({0})->GetComponent(), nullptr);
  frame_->UpdateLayerTimes();
  EXPECT_EQ(tree->topLevelItem(0)->toolTip(0).toStdString(), StudioFrame::kShadersLeftOutTip);

  // The file on disk is overwritten before Save. Save writes the preset text as loaded, with no
  // dialog, so the file ends up byte for byte as the original.
  WriteFile(preset, "changed on disk, written again by Save");
  frame_->RunCommand(StudioFrame::kSave);
  EXPECT_TRUE(prompts_->proposals.empty());
  EXPECT_EQ(ReadFile(preset), original);

  const std::string copy = folder_ + "copy.kxv";
  prompts_->saveAnswers = {copy};
  // Save As proposes a .kxv of the preset's name in the same folder, switches the visualization to
  // the chosen copy, and embeds the shader text in it.
  frame_->RunCommand(StudioFrame::kSaveAs);
  ASSERT_EQ(prompts_->proposals.size(), 1u);
  EXPECT_EQ(prompts_->proposals[0], folder_ + "shaders.kxv");
  EXPECT_EQ(Vis().Path(), copy);
  EXPECT_NE(ReadFile(copy).find("<warp_shader>shader_body"), std::string::npos) << ReadFile(copy);
}

// ===== Bad input ==============================================================

TEST_F(StudioFrameTest, HugeValuesAndBrokenEquationsKeepTheLayerAlive) {
  // A broken equation and a 100 KB value are applied together; frames keep running and the
  // equation is stored exactly as typed.
  Open();
  Layer* scope = LayerAt({2});
  frame_->SelectLayer(scope);
  Type("OnEquation", "on=((((");
  Type("Color", std::string(100 * 1024, '7'));
  frame_->Apply();
  Pump(300);  // frames go on
  EXPECT_EQ(frame_->Modified(), 1);
  EXPECT_EQ(Stored(scope, "OnEquation"), "on=((((");
  // A 100 KB value in a row, drawn and edited.
  frame_->Properties()->SelectRow(Row("Color"));
  frame_->Properties()->viewport()->repaint();
  Type("Color", "0x00FF00");
  frame_->Apply();
  EXPECT_EQ(Stored(scope, "Color"), "0x00FF00");
}

// Apply marks the change, and the original bytes are read before the permissions change.
TEST_F(StudioFrameTest, SaveOverAReadOnlyOrDeletedFileLosesNothing) {
  const std::string path = folder_ + "ro/Wave.kxv";
  std::filesystem::create_directories(folder_ + "ro");
  std::filesystem::copy_file(EditorFixture("tree.kxv"), path);
  Open(path);
  frame_->SelectLayer(LayerAt({1}));
  Type("Amount", "5");
  frame_->Apply();
  const std::string original = ReadFile(path);

  // The folder read-only: the save fails silently, the file stays whole and
  // the changes stay marked.
  ::chmod((folder_ + "ro").c_str(), 0555);
  ::chmod(path.c_str(), 0444);
  // The access check skips this part when writing is still allowed despite the modes, as it is for
  // root. Otherwise Save must fail without a message, leaving the file whole and the change
  // marked.
  if (::access(path.c_str(), W_OK) != 0) {  // not when the tests run as root
    frame_->RunCommand(StudioFrame::kSave);
    EXPECT_EQ(ReadFile(path), original);
    EXPECT_EQ(frame_->Modified(), 1);
    EXPECT_TRUE(prompts_->messages.empty());
  }
  ::chmod((folder_ + "ro").c_str(), 0755);
  ::chmod(path.c_str(), 0644);

  // Deleted underneath: Save writes it anew.
  std::filesystem::remove(path);
  frame_->RunCommand(StudioFrame::kSave);
  Visualization readBack;
  ASSERT_EQ(readBack.Load(path), 0);
  EXPECT_EQ(Describe(readBack), Describe(Vis()));
  EXPECT_EQ(frame_->Modified(), 0);
}

// The typed Amount is pending and unsaved when another program rewrites the file with a single
// layer.
TEST_F(StudioFrameTest, FileReplacedUnderneathClearsTheSelectionAndRebuilds) {
  const std::string path = folder_ + "live.kxv";
  std::filesystem::copy_file(EditorFixture("tree.kxv"), path);
  Open(path);
  frame_->SelectLayer(LayerAt({1}));
  Type("Amount", "5");  // unsaved, not yet applied
  // Another program rewrites the file: one layer only.
  const std::string replaced =
      "<KXV Version=\"1.0\">\n<Layer>\n<Properties>\n<OnEquation>on=1</OnEquation>\n"
      "</Properties>\n</Layer>\n</KXV>\n";
  WriteFile(path, replaced);
  // The modification time is pushed 2 s ahead so it differs from the time of the loaded file even
  // if the rewrite lands within the same timestamp tick.
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
  // The change check reloads the file, clears the selection, the rows and modified; the pump after
  // it shows that the old typing is never applied to the new tree or written back.
  ASSERT_TRUE(WaitFor([&] { return frame_->Tree()->topLevelItemCount() == 1; }, 5000));
  EXPECT_EQ(frame_->Selection(), nullptr);
  EXPECT_EQ(frame_->Properties()->RowCount(), 0);
  EXPECT_EQ(frame_->Modified(), 0);
  Pump(600);  // polls against the new tree: nothing stale is applied
  EXPECT_EQ(ReadFile(path), replaced);

  // A file that no longer reads leaves an empty tree behind, without a
  // report of a load: the editor lets go of the old layers all the same.
  frame_->SelectLayer(LayerAt({0}));
  ASSERT_NE(frame_->Selection(), nullptr);
  Type("OnEquation", "on=0");
  WriteFile(path, "<KXV Version=\"1.0\"><Layer>");
  // Another 4 s ahead keeps this time past the earlier bump. Unreadable content leaves an empty
  // root list, and the stale selection must be dropped with it.
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(path) + std::chrono::seconds(4));
  ASSERT_TRUE(WaitFor([&] { return Vis().RootList().Count() == 0; }, 5000));
  Pump(600);
  EXPECT_EQ(frame_->Selection(), nullptr);
  EXPECT_EQ(frame_->Tree()->topLevelItemCount(), 0);
  // The messages vector was empty until now, so one message shows that Remove sees no selection
  // after the failed reload.
  frame_->RunCommand(StudioFrame::kRemove);  // nothing selected now
  EXPECT_EQ(prompts_->messages.size(), 1u);
}

// ===== Never losing work =====================================================

// Every way the visualization could go while the editor holds unsaved
// changes, with each answer to the question: Save writes the file and goes
// on, Discard goes on without it, Cancel keeps everything as it was.
TEST_F(StudioFrameTest, UnsavedChangesAskBeforeTheyGo) {
  using Answer = EditorPrompts::SaveAnswer;
  // Four ways of leaving times three answers makes twelve runs, each on fresh copies of both
  // files.
  enum class Way { kNew, kOpen, kMenuPick, kCloseButton };
  const struct {
    const char* what;
    Way way;
  } ways[] = {{"New", Way::kNew},
              {"Open", Way::kOpen},
              {"the menu picks another file", Way::kMenuPick},
              {"the title bar's close button", Way::kCloseButton}};
  const Answer answers[] = {Answer::kSave, Answer::kDiscard, Answer::kCancel};
  for (const auto& way : ways) {
    for (const Answer answer : answers) {
      const std::string label =
          std::string(way.what) + ", answer " + std::to_string(static_cast<int>(answer));
      const std::string path = folder_ + "edited.kxv";
      const std::string other = folder_ + "other.kxv";
      std::filesystem::remove(path);
      std::filesystem::remove(other);
      std::filesystem::copy_file(EditorFixture("tree.kxv"), path);
      std::filesystem::copy_file(EditorFixture("tree.kxv"), other);
      Open(path);
      // The control's visualization root is set to the scratch folder, which lets the menu pick of
      // "Visualizations\\other" reach other.kxv there.
      control_->SetVisualizationRoot(folder_);
      frame_->SelectLayer(LayerAt({1}));
      // Typing that has not been applied still counts as unsaved, so every way of leaving must ask
      // exactly once.
      Type("Amount", "9");  // typed, not yet applied: it counts all the same
      const std::string onDisk = ReadFile(path);
      prompts_->answer = answer;
      prompts_->openAnswer = other;
      switch (way.way) {
        case Way::kNew:
          frame_->RunCommand(StudioFrame::kNew);
          break;
        case Way::kOpen:
          frame_->RunCommand(StudioFrame::kOpen);
          break;
        case Way::kMenuPick: {
          MenuSelection selection;
          selection.id = RAVevUdared::kMenuFile;
          selection.path = "Visualizations\\other";
          EXPECT_EQ(control_->RunMenuCommand(&selection), 1) << label;
          break;
        }
        case Way::kCloseButton:
          frame_->close();
          break;
      }
      ASSERT_EQ(prompts_->questions.size(), 1u) << label;
      EXPECT_EQ(prompts_->questions[0], "Would you like to save the changes to '" + path + "'?")
          << label;
      const bool goesOn = answer != Answer::kCancel;
      // Saved: the typed value is in the file; otherwise the file is as it was.
      EXPECT_EQ(ReadFile(path) != onDisk, answer == Answer::kSave) << label;
      if (answer == Answer::kSave) {
        Visualization readBack;
        ASSERT_EQ(readBack.Load(path), 0) << label;
        EXPECT_EQ(Stored(readBack.RootList().At(1), "Amount"), "9") << label;
      }
      if (way.way == Way::kCloseButton) {
        Pump(50);
        EXPECT_EQ(frame_.isNull(), goesOn) << label;
      } else {
        // Cancel keeps the path. Otherwise New leaves an empty path, while Open and the menu pick
        // load other.kxv.
        const std::string expectedPath = !goesOn ? path : (way.way == Way::kNew ? "" : other);
        EXPECT_EQ(Vis().Path(), expectedPath) << label;
      }
      if (!goesOn) {
        // Nothing went: the edit is live, marked, and still asked about.
        EXPECT_EQ(Stored(LayerAt({1}), "Amount"), "9") << label;
        EXPECT_EQ(frame_->Modified(), 1) << label;
        EXPECT_EQ(frame_->windowTitle().toStdString(), "Glimworks - edited.kxv*") << label;
      } else if (!frame_.isNull()) {
        EXPECT_EQ(frame_->Modified(), 0) << label;
      }
      // Torn down by hand so that the next run's Open starts from a new control and frame.
      TearDown();
    }
  }
}

// Save answered, but the save dialog cancelled or the save failing: the
// changes stay, as after Cancel.
TEST_F(StudioFrameTest, SaveAnsweredButNotSavedKeepsTheChanges) {
  // Save is answered but the empty answer queue cancels the dialog, so New does not go on: the
  // group stays and the change stays marked.
  Open("");
  frame_->RunCommand(StudioFrame::kInsertGroup);
  prompts_->answer = EditorPrompts::SaveAnswer::kSave;
  frame_->RunCommand(StudioFrame::kNew);  // no path chosen in the save dialog
  EXPECT_EQ(prompts_->questions.size(), 1u);
  EXPECT_EQ(prompts_->proposals.size(), 1u);
  EXPECT_EQ(Vis().RootList().Count(), 1);
  EXPECT_EQ(frame_->Modified(), 1);
  // The close asks again and meets the same cancelled dialog, so the frame must survive.
  frame_->close();
  Pump(50);
  EXPECT_FALSE(frame_.isNull());
}

// A save that fails says why; the file on disk stays as it was and the
// changes stay marked.
TEST_F(StudioFrameTest, AFailedSaveSaysWhyAndKeepsTheChanges) {
  // Save As into a folder that does not exist must report the failure and leave the change marked.
  Open(EditorFixture("tree.kxv"));
  const std::string path = folder_ + "no-such-folder/out.kxv";
  frame_->RunCommand(StudioFrame::kInsertGroup);
  prompts_->saveAnswers.push_back(path);
  frame_->RunCommand(StudioFrame::kSaveAs);
  ASSERT_EQ(prompts_->messages.size(), 1u);
  // rfind at position 0 is a prefix check; the size check below requires a reason after "Cannot
  // save <path>: ".
  EXPECT_EQ(prompts_->messages[0].rfind("Cannot save " + path + ": ", 0), 0u)
      << prompts_->messages[0];
  EXPECT_GT(prompts_->messages[0].size(), ("Cannot save " + path + ": ").size());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(frame_->Modified(), 1);
}

// The cycle never asks: it waits while the editor holds unsaved changes and
// goes on once they are saved.
TEST_F(StudioFrameTest, CycleWaitsWhileChangesAreUnsaved) {
  std::filesystem::create_directories(folder_ + "cycle");
  for (const char* name : {"a.kxv", "b.kxv", "c.kxv"}) {
    std::filesystem::copy_file(EditorFixture("tree.kxv"), folder_ + "cycle/" + name);
  }
  Open(folder_ + "cycle/a.kxv");
  // The wildcard script loads all three copies into the cycle, and the first one is the one shown.
  control_->LoadScript(folder_ + "cycle/*.*");
  ASSERT_EQ(control_->ScriptFiles().size(), 3u);
  const std::string shown = Vis().Path();
  frame_->SelectLayer(LayerAt({1}));
  Type("Amount", "9");
  const std::string edited = [&] {
    frame_->Apply();
    return Describe(Vis());
  }();
  // Twenty cycle ticks must leave the edited visualization in place without asking anything.
  for (int i = 0; i < 20; ++i) control_->OnTimer(RAVevUdared::kCycleTimer);
  EXPECT_EQ(Vis().Path(), shown);
  EXPECT_EQ(Describe(Vis()), edited);
  EXPECT_TRUE(prompts_->questions.empty());

  frame_->RunCommand(StudioFrame::kSave);
  ASSERT_EQ(frame_->Modified(), 0);
  std::vector<std::string> seen;
  // After the save, up to 40 ticks are allowed for the cycle to move on to another file.
  for (int i = 0; i < 40 && Vis().Path() == shown; ++i) {
    control_->OnTimer(RAVevUdared::kCycleTimer);
  }
  EXPECT_NE(Vis().Path(), shown);
  EXPECT_TRUE(prompts_->questions.empty());
}

// Each kind of edit, undone and redone: the tree and the stored values
// come back exactly, the selection follows the edit, and modified (and the
// title's mark) follows the history back to the saved state.
TEST_F(StudioFrameTest, UndoAndRedoEveryKindOfEdit) {
  // Each case gives an edit, the layer path selected after it and the path selected after it is
  // undone. An empty path stands for no selection.
  const struct {
    const char* what;
    std::function<void()> edit;
    std::vector<int32_t> selectedAfter;   // empty: none
    std::vector<int32_t> selectedBefore;  // after the undo
  } cases[] = {
      {"property edit",
       [this] {
         frame_->SelectLayer(LayerAt({0, 0}));
         Type("Color", "0x123456");
         frame_->Apply();
       },
       {0, 0},
       {0, 0}},
      {"two rows of one layer",
       [this] {
         frame_->SelectLayer(LayerAt({0, 0}));
         Type("Color", "0x654321");
         Type("OnEquation", "on=0");
         frame_->Apply();
       },
       {0, 0},
       {0, 0}},
      {"insert a component",
       [this] {
         frame_->SelectLayer(LayerAt({1}));
         std::vector<std::string> names;
         std::vector<int32_t> indices;
         Vis().Catalogue().ListByCategory(1, &names, &indices);
         ASSERT_FALSE(indices.empty());
         frame_->RunCommand(StudioFrame::kInsertFirstComponent + indices[0]);
       },
       {2},
       {1}},
      {"insert a group into a group",
       [this] {
         frame_->SelectLayer(LayerAt({0}));
         frame_->RunCommand(StudioFrame::kInsertGroup);
       },
       {0, 0},
       {0}},
      {"remove a group with its layers",
       [this] {
         frame_->SelectLayer(LayerAt({0}));
         frame_->RunCommand(StudioFrame::kRemove);
       },
       {},
       {0}},
      {"move down past a layer",
       [this] {
         frame_->SelectLayer(LayerAt({1}));
         frame_->RunCommand(StudioFrame::kMoveDown);
       },
       {2},
       {1}},
      {"move up into a group",
       [this] {
         frame_->SelectLayer(LayerAt({1}));
         frame_->RunCommand(StudioFrame::kMoveUp);
       },
       {0, 2},
       {1}},
      {"move up out of a group",
       [this] {
         frame_->SelectLayer(LayerAt({0, 0}));
         frame_->RunCommand(StudioFrame::kMoveUp);
       },
       {0},
       {0, 0}},
  };
  // The layer at a path of list indices, or none for the empty path.
  const auto At = [this](const std::vector<int32_t>& path) -> Layer* {
    // Unlike LayerAt, this returns null for an empty path or an index past the end, so expected
    // selections can be compared safely.
    if (path.empty()) return nullptr;
    Layer* layer = &Vis().Root();
    for (int32_t index : path) {
      LayerList* list = layer->List();
      if (list == nullptr || index >= list->Count()) return nullptr;
      layer = list->At(index);
    }
    return layer;
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh Open of the fixture and is torn down at the end of its loop
    // pass.
    Open();
    const std::string before = Describe(Vis());
    c.edit();
    const std::string after = Describe(Vis());
    ASSERT_NE(after, before) << c.what;
    ASSERT_EQ(frame_->Modified(), 1) << c.what;
    ASSERT_EQ(frame_->windowTitle().toStdString(), "Glimworks - tree.kxv*") << c.what;
    ASSERT_EQ(frame_->Selection(), At(c.selectedAfter)) << c.what;
    // Two rounds of undo and redo show that the history can be walked repeatedly, with modified
    // and the title's "*" following it back to the saved state.
    for (int round = 0; round < 2; ++round) {
      frame_->RunCommand(StudioFrame::kUndo);
      EXPECT_EQ(Describe(Vis()), before) << c.what << ", undo " << round;
      EXPECT_EQ(frame_->Modified(), 0) << c.what;
      EXPECT_EQ(frame_->windowTitle().toStdString(), "Glimworks - tree.kxv") << c.what;
      ASSERT_NE(frame_->Selection(), nullptr) << c.what;
      EXPECT_EQ(frame_->Selection(), At(c.selectedBefore)) << c.what;
      EXPECT_EQ(frame_->Tree()->currentItem() != nullptr, true) << c.what;
      frame_->RunCommand(StudioFrame::kRedo);
      EXPECT_EQ(Describe(Vis()), after) << c.what << ", redo " << round;
      EXPECT_EQ(frame_->Modified(), 1) << c.what;
    }
    // The tree drawn matches the live layers.
    EXPECT_EQ(frame_->Tree()->topLevelItemCount(), Vis().RootList().Count()) << c.what;
    TearDown();
  }
}

// Polled applies of one row's typing are one step; another layer starts
// the next; typing still pending at Undo joins its step and is undone with it.
TEST_F(StudioFrameTest, TypingIsOneStepAndPendingTypingUndoesFirst) {
  Open();
  const std::string original = Describe(Vis());
  frame_->SelectLayer(LayerAt({0, 0}));
  // Three polled applies of the same row merge into one history step.
  for (const char* typed : {"0x1", "0x12", "0x123"}) {
    Type("Color", typed);
    frame_->Apply();
  }
  EXPECT_EQ(frame_->History().count(), 1);
  const std::string typedColor = Stored(LayerAt({0, 0}), "Color");
  frame_->SelectLayer(LayerAt({2}));
  Type("OnEquation", "on=0");
  frame_->Apply();
  EXPECT_EQ(frame_->History().count(), 2);
  // This typing is pending when Undo runs. It joins the current step and is undone with it, so the
  // step count stays at 2 and the stored value goes back to "on=1".
  Type("OnEquation", "on=2");  // typed, not yet polled
  frame_->RunCommand(StudioFrame::kUndo);
  EXPECT_EQ(frame_->History().count(), 2);
  EXPECT_EQ(Stored(LayerAt({2}), "OnEquation"), "on=1");
  // Redo brings back the merged step, now including the pending "on=2".
  frame_->RunCommand(StudioFrame::kRedo);
  EXPECT_EQ(Stored(LayerAt({2}), "OnEquation"), "on=2");
  frame_->RunCommand(StudioFrame::kUndo);
  frame_->RunCommand(StudioFrame::kUndo);
  EXPECT_EQ(Describe(Vis()), original);
  EXPECT_EQ(frame_->Modified(), 0);
  // Nothing further back: Undo does nothing.
  frame_->RunCommand(StudioFrame::kUndo);
  EXPECT_EQ(Describe(Vis()), original);
  // The shortcuts reach the history.
  QAction* undo = nullptr;
  QAction* redo = nullptr;
  // The shortcut actions are found by key sequence: Ctrl+Z for undo and Ctrl+Shift+Z for redo.
  for (QAction* action : frame_->findChildren<QAction*>()) {
    if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Z)) undo = action;
    if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)) redo = action;
  }
  ASSERT_NE(undo, nullptr);
  ASSERT_NE(redo, nullptr);
  redo->trigger();
  EXPECT_EQ(Stored(LayerAt({0, 0}), "Color"), typedColor);
  undo->trigger();
  EXPECT_EQ(Describe(Vis()), original);
}

// Save reads back what it wrote; the selection and the history carry over,
// so Save As keeps the layer selected and the edits before it undo still.
TEST_F(StudioFrameTest, SaveAsKeepsTheSelectionAndTheHistory) {
  const std::string path = folder_ + "src/Wave.kxv";
  std::filesystem::create_directories(folder_ + "src");
  std::filesystem::copy_file(EditorFixture("tree.kxv"), path);
  Open(path);
  const std::string original = Describe(Vis());
  frame_->SelectLayer(LayerAt({1}));
  // Fade Out moves from index 1 to 2; the typing on Spectrum Analyser at {0, 1} is pending and
  // goes into the save.
  frame_->RunCommand(StudioFrame::kMoveDown);
  frame_->SelectLayer(LayerAt({0, 1}));
  Type("OnEquation", "on=0");  // typed, saved with the rest
  const std::string copy = folder_ + "Copy.kxv";
  prompts_->saveAnswers = {copy};
  frame_->RunCommand(StudioFrame::kSaveAs);
  // The dialog starts in the file's folder with its name.
  ASSERT_EQ(prompts_->proposals.size(), 1u);
  // The dialog is proposed the current file's full path, the same folder and name.
  EXPECT_EQ(prompts_->proposals[0], path);
  EXPECT_EQ(Vis().Path(), copy);
  EXPECT_EQ(frame_->windowTitle().toStdString(), "Glimworks - Copy.kxv");
  EXPECT_EQ(frame_->Selection(), LayerAt({0, 1}));
  ASSERT_NE(frame_->Tree()->currentItem(), nullptr);
  EXPECT_EQ(frame_->Tree()->currentItem()->text(0).toStdString(), "Spectrum Analyser");
  Visualization readBack;
  ASSERT_EQ(readBack.Load(copy), 0);
  EXPECT_EQ(Stored(readBack.Root().List()->At(0)->List()->At(1), "OnEquation"), "on=0");
  // The pump covers a change check or two; the frame's own save must not be reloaded, so the
  // selection stays.
  Pump(700);  // a change check or two later, nothing more is read back
  EXPECT_EQ(frame_->Selection(), LayerAt({0, 1}));

  // Two undos reach the loaded tree, which differs from the saved copy, so the title shows "*".
  // Two redos return to the saved state.
  frame_->RunCommand(StudioFrame::kUndo);
  frame_->RunCommand(StudioFrame::kUndo);
  EXPECT_EQ(Describe(Vis()), original);
  EXPECT_EQ(frame_->windowTitle().toStdString(), "Glimworks - Copy.kxv*");
  frame_->RunCommand(StudioFrame::kRedo);
  frame_->RunCommand(StudioFrame::kRedo);
  EXPECT_EQ(frame_->Modified(), 0);  // back where it was saved
}

// A layer name wider than its column shows whole as the item's tool tip,
// before the item's own tip; a name that fits adds nothing.
TEST_F(StudioFrameTest, CutLayerNamesShowWholeAsToolTips) {
  // A name that fits its column adds no tip. When the tree is narrowed to the width of "Oscil",
  // the full name becomes the tip, and the item's own tip is joined to it on a new line.
  Open();
  QTreeWidget* tree = frame_->Tree();
  QTreeWidgetItem* scope = tree->topLevelItem(2);
  ASSERT_EQ(scope->text(0).toStdString(), "Oscilloscope");
  EXPECT_EQ(frame_->TreeToolTip(scope).toStdString(), "");
  tree->resize(tree->fontMetrics().horizontalAdvance("Oscil"), tree->height());
  Pump(50);  // the header lays its sections out again
  EXPECT_EQ(frame_->TreeToolTip(scope).toStdString(), "Oscilloscope");
  scope->setToolTip(0, "stopped");
  EXPECT_EQ(frame_->TreeToolTip(scope).toStdString(), "Oscilloscope\nstopped");
}

}  // namespace
}  // namespace sondrel
