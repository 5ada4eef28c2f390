// The visualization menu: the tree the control builds over a folder of
// visualizations, the commands it carries out, script cycling, the QMenu
// behind the builder interface and the control's own popup on a web page.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "host/control_window.h"
#include "host/display_settings.h"
#include "host/menu_builder.h"
#include "host/preset_menu.h"
#include "host/qmenu_builder.h"
#include "host/ravevudared.h"
#include "host/tests/control_ptr.h"
#include "host/tests/host_test_support.h"
#include "host/text_menu_builder.h"
#include "platform/file.h"
#include "platform/window_service.h"

namespace sondrel {
namespace {

using testing::RecordingParent;
using testing::WaitFor;

using testing::ControlPtr;

constexpr char kEmptyVisualization[] = "<KXV Version=\"1.0\"></KXV>";

// An installation folder with the module folder "Visualizations/Glimworks/"
// holding a small tree of visualizations, and a control whose root it is.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = environment_.Folder().Path() + "/Player Folder/";
    root_ = install_ + "Visualizations/Glimworks/";
    for (const char* file :
         {"A/B/x.kxv", "A/y.kxv", "z.kxv", "Deep.KXV", "One/only.kxv", "R&B Mix/Café blend.kxv",
          "Three/1.kxv", "Three/2.kxv", "Three/3.kxv"}) {
      Write(file);
    }
    Write("notes.txt");
    Write("A/readme.kxv.txt");
    std::filesystem::create_directories(root_ + "Empty");
    RegistryKey player;
    ASSERT_EQ(player.Create(HKEY_CURRENT_USER, DisplaySettings::kPlayerKey), ERROR_SUCCESS);
    ASSERT_EQ(player.SetString(DisplaySettings::kInstallDirectory, install_), ERROR_SUCCESS);
    // No preset folders unless a test names some, whatever the machine has.
    ASSERT_EQ(DisplaySettings::WriteText(kPresetFoldersSetting, ""), ERROR_SUCCESS);
  }

  void Write(const std::string& relative) {
    const std::filesystem::path path = root_ + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << kEmptyVisualization;
  }

  ControlPtr NewControl() {
    ControlPtr control(RAVevUdared::Create());
    control->SetVisualizationRoot(root_);
    return control;
  }

  // A control shown in a parent, first paint done.
  ControlPtr ShowControl(RecordingParent& parent) {
    ControlPtr control = NewControl();
    parent.resize(200, 150);
    parent.show();
    control->Activate(&parent);
    control->Window()->setGeometry(0, 0, 200, 150);
    EXPECT_TRUE(WaitFor([&] { return control->FirstPaint() == 0; }));
    return control;
  }

  static std::string Menu(RAVevUdared& control) {
    TextMenuBuilder menu;
    EXPECT_EQ(control.BuildMenu(&menu), 1);
    return menu.Text();
  }

  static intptr_t Run(RAVevUdared& control, int32_t id, const std::string& path) {
    MenuSelection selection;
    selection.id = id;
    selection.path = path;
    return control.RunMenuCommand(&selection);
  }

  static std::string CurrentScript() {
    return DisplaySettings::ReadText(DisplaySettings::kCurrentScript, "<none>");
  }

  static bool Cycling(RAVevUdared& control) {
    return static_cast<CRAVevUdaredWindow*>(control.Window())
        ->TimerActive(RAVevUdared::kCycleTimer);
  }

  testing::PrivateEnvironment environment_;
  std::string install_;
  std::string root_;
};

// The tree: deeper files first, then by name without regard to case; each
// folder's submenu opens with its "Cycle"; check marks follow the current
// script without regard to case; captions keep "&", blanks and accents.
TEST_F(MenuTest, BuildsTheTreeOfTheModuleFolder) {
  const std::string visualizations =
      "> Visualizations\n"
      "  1000 0x%x Cycle (all visualizations)\n"
      "  -\n"
      "  > A\n"
      "    1000 0x%x Cycle\n"
      "    -\n"
      "    > B\n"
      "      1000 0x0 Cycle\n"
      "      -\n"
      "      1001 0x%x x\n"
      "    1001 0x40000 y\n"
      "  > One\n"
      "    1000 0x0 Cycle\n"
      "    -\n"
      "    1001 0x40000 only\n"
      "  > R&B Mix\n"
      "    1000 0x0 Cycle\n"
      "    -\n"
      "    1001 0x40000 Café blend\n"
      "  > Three\n"
      "    1000 0x0 Cycle\n"
      "    -\n"
      "    1001 0x40000 1\n"
      "    1001 0x40000 2\n"
      "    1001 0x40000 3\n"
      "  1001 0x%x Deep\n"
      "  1001 0x40000 z\n"
      "> Display Quality\n"
      "  1015 0x0 Best Quality (slowest)\n"
      "  1014 0x0 Good Quality\n"
      "  1013 0x%x Normal Quality\n"
      "  1012 0x0 Low Quality\n"
      "  1011 0x0 Lowest Quality (fastest)\n"
      "1002 0x0 Glimworkshop\n";
  struct Case {
    const char* name;
    std::string currentScript;  // empty: none stored
    unsigned cycleAll, cycleA, x, deep, normal;
  };
  const Case cases[] = {
      {"no current script: the default cycles all", "", 0x40008, 0, 0x40000, 0x40000, 8},
      {"all, in another case", root_ + "*.*", 0x40008, 0, 0x40000, 0x40000, 8},
      {"folder A", root_ + "a/*.*", 0x40000, 8, 0x40000, 0x40000, 8},
      {"file x in another case", root_ + "A/B/X.KXV", 0x40000, 0, 0x40008, 0x40000, 8},
      {"Deep as listed", root_ + "Deep.KXV", 0x40000, 0, 0x40000, 0x40008, 8},
      {"a missing file", root_ + "gone.kxv", 0x40000, 0, 0x40000, 0x40000, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.currentScript.empty()) {
      ASSERT_EQ(DisplaySettings::WriteText(DisplaySettings::kCurrentScript, c.currentScript),
                ERROR_SUCCESS);
    }
    ControlPtr control = NewControl();
    char expected[2048];
    std::snprintf(expected, sizeof expected, visualizations.c_str(), c.cycleAll, c.cycleA, c.x,
                  c.deep, c.normal);
    EXPECT_EQ(Menu(*control), expected);
  }

  ControlPtr control = NewControl();
  EXPECT_EQ(control->BuildMenu(nullptr), 0);
}

TEST_F(MenuTest, QualityChecksFollowTheLevel) {
  DisplaySettings::WriteNumber(DisplaySettings::kDisplayQuality, 1);
  ControlPtr control = NewControl();
  const std::string menu = Menu(*control);
  EXPECT_NE(menu.find("  1011 0x8 Lowest Quality (fastest)\n"), std::string::npos);
  EXPECT_NE(menu.find("  1013 0x0 Normal Quality\n"), std::string::npos);
}

// Each command and what it leaves behind.
TEST_F(MenuTest, CommandsLoadScriptsAndSetTheQuality) {
  struct Case {
    const char* name;
    int32_t id;
    std::string path;
    intptr_t result;
    std::string currentScript;  // "<none>": unchanged from none stored
    std::string loaded;         // the Visualization's path afterwards
    size_t scriptFiles;
    bool cycling;
  };
  const Case cases[] = {
      {"cycle all", 1000, "Visualizations\\Cycle (all visualizations)", 1, root_ + "*.*", "", 9,
       true},
      {"cycle a folder", 1000, "Visualizations\\A\\Cycle", 1, root_ + "A/*.*", "", 2, true},
      {"cycle a nested folder", 1000, "Visualizations\\A\\B\\Cycle", 1, root_ + "A/B/*.*",
       root_ + "A/B/x.kxv", 1, false},
      {"cycle a folder with one file", 1000, "Visualizations\\One\\Cycle", 1, root_ + "One/*.*",
       root_ + "One/only.kxv", 1, false},
      {"a file", 1001, "Visualizations\\A\\B\\x", 1, root_ + "A/B/x.kxv", root_ + "A/B/x.kxv", 1,
       false},
      {"a file named in capitals", 1001, "Visualizations\\Deep", 1, root_ + "Deep.KXV",
       root_ + "Deep.KXV", 1, false},
      {"a file with & and accents", 1001, "Visualizations\\R&B Mix\\Café blend", 1,
       root_ + "R&B Mix/Café blend.kxv", root_ + "R&B Mix/Café blend.kxv", 1, false},
      {"a file below another menu", 1001, "Player\\visualizations\\z", 1, root_ + "z.kxv",
       root_ + "z.kxv", 1, false},
      {"a file without the Visualizations part", 1001, "Somewhere\\z", 1, "<none>", "", 0, false},
      {"a dismissed menu", -1, "", 0, "<none>", "", 0, false},
      {"an unknown id", 1003, "Visualizations\\z", 0, "<none>", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PrivateEnvironment fresh;
    RegistryKey player;
    player.Create(HKEY_CURRENT_USER, DisplaySettings::kPlayerKey);
    player.SetString(DisplaySettings::kInstallDirectory, install_);
    RecordingParent parent;
    ControlPtr control = ShowControl(parent);
    // The first paint found no current script and cycles the whole root;
    // start each case from an empty visualization with nothing stored.
    RegistryKey display;
    display.Open(HKEY_CURRENT_USER, DisplaySettings::kKey);
    display.DeleteValue(DisplaySettings::kCurrentScript);
    control->LoadScript(root_ + "Empty/*.*");  // no files: changes nothing, stops cycling
    control->GetVisualization().Clear();
    control->GetVisualization().SetPath("");
    const size_t filesBefore = control->ScriptFiles().size();

    EXPECT_EQ(Run(*control, c.id, c.path), c.result);
    EXPECT_EQ(CurrentScript(), c.currentScript);
    if (!c.loaded.empty()) {
      EXPECT_EQ(control->GetVisualization().Path(), c.loaded);
    }
    if (c.currentScript == "<none>") {
      EXPECT_EQ(control->GetVisualization().Path(), "");
      EXPECT_EQ(control->ScriptFiles().size(), filesBefore);
    } else {
      EXPECT_EQ(control->ScriptFiles().size(), c.scriptFiles);
    }
    EXPECT_EQ(Cycling(*control), c.cycling);
  }
}

TEST_F(MenuTest, QualityCommandsStoreTheLevelAndSettleTheSize) {
  RecordingParent parent;
  ControlPtr control = ShowControl(parent);
  control->Window()->resize(640, 480);
  control->RecomputeRenderSize();
  EXPECT_EQ(control->RenderWidth(), 383);
  for (int32_t id = 1011; id <= 1015; ++id) {
    EXPECT_EQ(Run(*control, id, "Display Quality\\whatever"), 1);
    EXPECT_EQ(control->DisplayQuality(), id - 1010);
    EXPECT_EQ(DisplaySettings::ReadNumber(DisplaySettings::kDisplayQuality, 0), id - 1010);
  }
  Run(*control, 1013, "");
  ASSERT_TRUE(WaitFor([&] { return control->RenderWidth() == 383; }));
  Run(*control, 1012, "");
  ASSERT_TRUE(WaitFor([&] { return control->RenderWidth() == 320; }));
}

// A folder without visualizations changes nothing; a missing file shows an
// empty visualization and leaves the whole root as the current script.
TEST_F(MenuTest, ScriptsWithoutFiles) {
  RecordingParent parent;
  ControlPtr control = ShowControl(parent);
  control->LoadScript(root_ + "z.kxv");
  EXPECT_EQ(control->GetVisualization().Path(), root_ + "z.kxv");

  control->LoadScript(root_ + "Empty/*.*");
  EXPECT_EQ(CurrentScript(), root_ + "z.kxv");
  EXPECT_EQ(control->GetVisualization().Path(), root_ + "z.kxv");
  EXPECT_TRUE(control->ScriptFiles().empty());
  EXPECT_FALSE(Cycling(*control));

  control->LoadScript(root_ + "gone.kxv");
  EXPECT_EQ(CurrentScript(), root_ + "*.*");
  EXPECT_EQ(control->ScriptFiles(), std::vector<std::string>{root_ + "gone.kxv"});
  EXPECT_EQ(control->GetVisualization().RootList().Count(), 0);

  // A current script too long for its buffer reads as the default.
  DisplaySettings::WriteText(DisplaySettings::kCurrentScript, std::string(9000, 'x'));
  EXPECT_NE(Menu(*control).find("1000 0x40008 Cycle (all visualizations)"), std::string::npos);
}

// ===== What cannot be shown, names, next, previous, random, lock ==========

// A current script that cannot be shown puts a line saying why in place of
// the picture, tells the host (display event 3) and leaves the whole root as
// the current script, so that the next start cycles every visualization.
TEST_F(MenuTest, AScriptThatCannotBeShownSaysWhyAndTheNextStartCyclesAll) {
  const std::string wav = root_ + "song.wav";
  std::ofstream(wav) << "RIFF\x24\0\0\0WAVEfmt ";
  const std::string old = environment_.Folder().Write("old.kxv", "<KXV Version=\"2.0\"></KXV>");
  const uint32_t displayEvent = RegisterWindowMessage(kDisplayEventMessageName);
  const struct {
    std::string script;
    std::string line;
  } cases[] = {
      {wav, "cannot show song.wav: not a visualization file"},
      {old, "cannot show old.kxv: not a visualization file"},
      {root_ + "gone.kxv", "cannot show gone.kxv: no such file"},
      // A folder chosen once that lost its visualizations.
      {root_ + "Empty/*.*", "cannot show " + root_ + "Empty/: no visualization files there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    DisplaySettings::WriteText(DisplaySettings::kCurrentScript, c.script);
    {
      RecordingParent parent;
      ControlPtr control = ShowControl(parent);
      EXPECT_EQ(control->NoticeText(), c.line);
      EXPECT_EQ(std::string(control->Problem()), c.line);
      EXPECT_TRUE(WaitFor([&] {
        return std::any_of(parent.messages.begin(), parent.messages.end(), [&](const auto& m) {
          return m.message == displayEvent && m.wParam == kDisplayEventProblem;
        });
      }));
      EXPECT_EQ(CurrentScript(), root_ + "*.*");
    }
    RecordingParent parent;
    ControlPtr next = ShowControl(parent);
    EXPECT_EQ(std::string(next->Problem()), "");
    EXPECT_EQ(next->ScriptFiles().size(), 9u);
    EXPECT_TRUE(Cycling(*next));
  }
}

// A file that shows again clears the line; the name of each new file (from
// a choice or from the cycle) stays over the picture for a moment.
TEST_F(MenuTest, TheNameShowsForAMomentAndAGoodFileClearsTheLine) {
  RecordingParent parent;
  ControlPtr control = ShowControl(parent);
  control->LoadScript(root_ + "gone.kxv");
  EXPECT_EQ(control->NoticeText(), "cannot show gone.kxv: no such file");
  control->LoadScript(root_ + "z.kxv");
  EXPECT_EQ(std::string(control->Problem()), "");
  EXPECT_EQ(control->NoticeText(), "z");
  EXPECT_TRUE(
      WaitFor([&] { return control->NoticeText().empty(); }, RAVevUdared::kNameShownMs + 1000));

  control->SetScriptCycleMs(RAVevUdared::kNameShownMs + 500, 0);
  control->LoadScript(root_ + "Three/*.*");
  ASSERT_TRUE(
      WaitFor([&] { return control->NoticeText().empty(); }, RAVevUdared::kNameShownMs + 1000));
  // The cycle's next file brings its name back.
  EXPECT_TRUE(WaitFor([&] { return !control->NoticeText().empty(); }));
  const std::string shown = SplitPath(control->GetVisualization().Path()).name;
  EXPECT_EQ(control->NoticeText(), shown);
}

// The shown file replaced on disk by one that stays broken: after the grace
// for a save caught half-way, the line says why in place of the black
// picture; a good save brings the picture back and takes the line down.
TEST_F(MenuTest, AShownFileLeftBrokenSaysWhyUntilItIsGoodAgain) {
  std::ifstream in(root_ + "z.kxv", std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(good.empty());
  const std::string path = environment_.Folder().Write("edited.kxv", good);
  RecordingParent parent;
  ControlPtr control = ShowControl(parent);
  control->LoadScript(path);
  ASSERT_EQ(std::string(control->Problem()), "");

  environment_.Folder().Write("edited.kxv", "not xml");
  const std::string line = "cannot show edited.kxv: not a visualization file";
  EXPECT_TRUE(WaitFor([&] { return std::string(control->Problem()) == line; }, 5000))
      << control->Problem();
  EXPECT_EQ(control->NoticeText(), line);

  environment_.Folder().Write("edited.kxv", good);
  EXPECT_TRUE(WaitFor([&] { return std::string(control->Problem()).empty(); }, 5000))
      << control->Problem();
  EXPECT_NE(control->NoticeText(), line);
}

// Next and previous go through the script's files in name order, wrapping;
// random never repeats the one shown. The cycle period starts again.
TEST_F(MenuTest, NextPreviousAndRandomStepThroughTheScript) {
  RecordingParent parent;
  ControlPtr control = ShowControl(parent);
  control->LoadScript(root_ + "Three/*.*");
  control->SelectScript(
      static_cast<int32_t>(std::find(control->ScriptFiles().begin(), control->ScriptFiles().end(),
                                     root_ + "Three/2.kxv") -
                           control->ScriptFiles().begin()));
  const struct {
    int32_t which;
    const char* shown;
  } steps[] = {
      {IInPlaceDisplay::kOtherNext, "Three/3.kxv"},
      {IInPlaceDisplay::kOtherNext, "Three/1.kxv"},
      {IInPlaceDisplay::kOtherPrevious, "Three/3.kxv"},
      {IInPlaceDisplay::kOtherPrevious, "Three/2.kxv"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(control->ShowOther(step.which), S_OK);
    EXPECT_EQ(control->GetVisualization().Path(), root_ + step.shown);
    EXPECT_TRUE(Cycling(*control));
  }
  for (int i = 0; i < 20; ++i) {
    const std::string before = control->GetVisualization().Path();
    EXPECT_EQ(control->ShowOther(IInPlaceDisplay::kOtherRandom), S_OK);
    EXPECT_NE(control->GetVisualization().Path(), before);
  }
}

// One chosen file: the keys step through every visualization with the lock
// on, and the stored choice stays. The lock stops the cycle and taking it off
// starts it again; without a window there is nothing to step.
TEST_F(MenuTest, OneFileStepsThroughAllAndTheLockHoldsTheCycle) {
  ControlPtr alone = NewControl();
  EXPECT_EQ(alone->ShowOther(IInPlaceDisplay::kOtherNext), E_UNEXPECTED);

  RecordingParent parent;
  ControlPtr control = ShowControl(parent);
  control->LoadScript(root_ + "z.kxv");
  EXPECT_EQ(control->ShowOther(IInPlaceDisplay::kOtherPrevious), S_OK);
  EXPECT_EQ(control->ScriptFiles().size(), 9u);
  EXPECT_EQ(control->GetVisualization().Path(), root_ + "Three/3.kxv");
  EXPECT_EQ(control->Locked(), 1);
  EXPECT_FALSE(Cycling(*control));
  EXPECT_EQ(CurrentScript(), root_ + "z.kxv");

  EXPECT_EQ(control->SetLocked(0), S_OK);
  EXPECT_TRUE(Cycling(*control));
  EXPECT_EQ(control->SetLocked(1), S_OK);
  EXPECT_FALSE(Cycling(*control));
  EXPECT_EQ(control->NoticeText(), "3 (locked)");
  // A new choice keeps the lock.
  control->LoadScript(root_ + "Three/*.*");
  EXPECT_FALSE(Cycling(*control));
}

// Each step shows one of the folder's files, chosen again at random (the
// same may come twice), and arms the timer again; the editor command stops.
TEST_F(MenuTest, CyclingStepsThroughTheFolder) {
  RecordingParent parent;
  ControlPtr control = ShowControl(parent);
  control->SetScriptCycleMs(30, 0);
  control->LoadScript(root_ + "Three/*.*");
  ASSERT_EQ(control->ScriptFiles().size(), 3u);
  const std::set<std::string> three{root_ + "Three/1.kxv", root_ + "Three/2.kxv",
                                    root_ + "Three/3.kxv"};
  std::set<std::string> seen;
  for (int step = 0; step < 40; ++step) {
    testing::Pump(15);
    const std::string shown = control->GetVisualization().Path();
    EXPECT_EQ(three.count(shown), 1u) << shown;
    seen.insert(shown);
    EXPECT_TRUE(Cycling(*control));
  }
  EXPECT_GE(seen.size(), 2u);

  int opened = 0;
  RAVevUdared::SetEditorOpener([&](RAVevUdared&, QWidget* owner) {
    ++opened;
    return std::make_unique<QWidget>(owner, Qt::Window);
  });
  EXPECT_EQ(Run(*control, 1002, "Glimworkshop"), 1);
  RAVevUdared::SetEditorOpener(nullptr);
  EXPECT_EQ(opened, 1);
  ASSERT_NE(control->Editor(), nullptr);
  EXPECT_TRUE(control->Editor()->isVisible());
  EXPECT_FALSE(Cycling(*control));
  const std::string shown = control->GetVisualization().Path();
  testing::Pump(100);
  EXPECT_EQ(control->GetVisualization().Path(), shown);

  // The editor goes with the window.
  control->Deactivate();
  EXPECT_TRUE(control->Editor() == nullptr || !control->Editor()->isVisible());
}

// The preset folders of the setting, each a submenu of "MilkDrop presets"
// (one folder fills it itself), listed as the module folder is, presets of
// either case and visualizations alike; their commands load and cycle them.
TEST_F(MenuTest, PresetFoldersFormTheirOwnMenu) {
  const std::string first = environment_.Folder().Path() + "/Presets/";
  const std::string second = environment_.Folder().Path() + "/More presets/";
  for (const std::string& file : {first + "b.milk", first + "Sub/a.milk", first + "C.MILK",
                                  first + "own.kxv", first + "notes.txt", second + "x.milk"}) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << (file.ends_with(".kxv") ? kEmptyVisualization : "[preset00]\nzoom=1\n");
  }
  const std::string tail =
      "> Display Quality\n"
      "  1015 0x0 Best Quality (slowest)\n"
      "  1014 0x0 Good Quality\n"
      "  1013 0x8 Normal Quality\n"
      "  1012 0x0 Low Quality\n"
      "  1011 0x0 Lowest Quality (fastest)\n"
      "1002 0x0 Glimworkshop\n";
  auto presetsOf = [&](const std::string& menu) {
    const size_t from = menu.find("> MilkDrop presets\n");
    const size_t to = menu.find("> Display Quality\n");
    EXPECT_EQ(menu.substr(to), tail);
    return from == std::string::npos ? std::string() : menu.substr(from, to - from);
  };

  DisplaySettings::WriteText(
      kPresetFoldersSetting,
      " " + first + "\n\n" + second.substr(0, second.size() - 1) + "\r\n/no/such/folder\n" + first);
  DisplaySettings::WriteText(DisplaySettings::kCurrentScript, first + "Sub/A.milk");
  ControlPtr control = NewControl();
  EXPECT_EQ(presetsOf(Menu(*control)),
            "> MilkDrop presets\n"
            "  > Presets\n"
            "    1020 0x0 Cycle\n"
            "    -\n"
            "    > Sub\n"
            "      1020 0x0 Cycle\n"
            "      -\n"
            "      1021 0x40008 a\n"
            "    1021 0x40000 b\n"
            "    1021 0x40000 C\n"
            "    1021 0x40000 own\n"
            "  > More presets\n"
            "    1020 0x0 Cycle\n"
            "    -\n"
            "    1021 0x40000 x\n");

  struct Case {
    int32_t id;
    std::string path;
    std::string script;  // "" when the command names nothing
    size_t files;
  };
  const Case cases[] = {
      {1020, "MilkDrop presets\\Presets\\Cycle", first + "*.*", 4},
      {1020, "MilkDrop presets\\Presets\\Sub\\Cycle", first + "Sub/*.*", 1},
      {1021, "MilkDrop presets\\Presets\\C", first + "C.MILK", 1},
      {1021, "MilkDrop presets\\Presets\\own", first + "own.kxv", 1},
      {1021, "MilkDrop presets\\More presets\\x", second + "x.milk", 1},
      {1021, "MilkDrop presets\\Elsewhere\\x", "", 0},
      {1021, "Visualizations\\x", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MenuSelection selection;
    selection.id = c.id;
    selection.path = c.path;
    EXPECT_EQ(PresetScriptOf(selection), c.script);
    if (c.script.empty()) continue;
    EXPECT_EQ(Run(*control, c.id, c.path), 1);
    EXPECT_EQ(CurrentScript(), c.script);
    EXPECT_EQ(control->ScriptFiles().size(), c.files);
  }

  // One folder fills the submenu itself; a preset added since the last menu
  // is listed.
  DisplaySettings::WriteText(kPresetFoldersSetting, second);
  std::ofstream(second + "w.milk") << "[preset00]\nzoom=1\n";
  EXPECT_EQ(presetsOf(Menu(*control)),
            "> MilkDrop presets\n"
            "  1020 0x0 Cycle\n"
            "  -\n"
            "  1021 0x40000 w\n"
            "  1021 0x40008 x\n");
  EXPECT_EQ(Run(*control, 1020, "MilkDrop presets\\Cycle"), 1);
  EXPECT_EQ(CurrentScript(), second + "*.*");
  EXPECT_NE(presetsOf(Menu(*control)).find("  1020 0x8 Cycle\n"), std::string::npos);

  // None of the folders exists: no submenu.
  DisplaySettings::WriteText(kPresetFoldersSetting, "/no/such/folder");
  EXPECT_EQ(presetsOf(Menu(*control)), "");
}

// The QMenu behind the builder: the same tree, check marks, "&" shown as
// itself, and the selection of a chosen item with its path of captions.
TEST_F(MenuTest, TheQMenuCarriesTheTreeAndReportsTheChoice) {
  ASSERT_EQ(DisplaySettings::WriteText(DisplaySettings::kCurrentScript, root_ + "A/B/x.kxv"),
            ERROR_SUCCESS);
  ControlPtr control = NewControl();
  QMenuBuilder menu;
  ASSERT_EQ(control->BuildMenu(&menu), 1);
  const QList<QAction*> top = menu.Menu()->actions();
  ASSERT_EQ(top.size(), 3);
  EXPECT_EQ(top[0]->text(), "Visualizations");
  EXPECT_EQ(top[1]->text(), "Display Quality");
  EXPECT_EQ(top[2]->text(), "Glimworkshop");

  auto find = [](QMenu* in, const QString& text) -> QAction* {
    for (QAction* action : in->actions()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  };
  QMenu* visualizations = top[0]->menu();
  ASSERT_NE(visualizations, nullptr);
  EXPECT_TRUE(visualizations->actions()[1]->isSeparator());
  QAction* rb = find(visualizations, "R&&B Mix");
  ASSERT_NE(rb, nullptr);
  ASSERT_NE(rb->menu(), nullptr);
  QAction* a = find(visualizations, "A");
  ASSERT_NE(a, nullptr);
  QAction* b = find(a->menu(), "B");
  ASSERT_NE(b, nullptr);
  QAction* x = find(b->menu(), "x");
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->isChecked());
  EXPECT_FALSE(find(visualizations, "Cycle (all visualizations)")->isChecked());

  const MenuSelection chosen = menu.SelectionFor(x);
  EXPECT_EQ(chosen.id, 1001);
  EXPECT_EQ(chosen.caption, "x");
  EXPECT_EQ(chosen.path, "Visualizations\\A\\B\\x");
  EXPECT_EQ(chosen.ancestorCaptions, (std::vector<std::string>{"Visualizations", "A", "B"}));
  const MenuSelection blend = menu.SelectionFor(find(rb->menu(), "Café blend"));
  EXPECT_EQ(blend.path, "Visualizations\\R&B Mix\\Café blend");
  const MenuSelection editor = menu.SelectionFor(top[2]);
  EXPECT_EQ(editor.id, 1002);
  EXPECT_EQ(editor.path, "Glimworkshop");
  EXPECT_EQ(menu.SelectionFor(nullptr).id, -1);
  EXPECT_EQ(menu.SelectionFor(top[0]).id, -1);  // a submenu is no choice
}

// On a web page the right-click opens the control's own menu; what the user
// picks there is carried out; dismissing it does nothing.
TEST_F(MenuTest, TheOwnMenuRunsOnAWebPage) {
  RecordingParent parent(QStringLiteral("Internet Explorer_Server"));
  ControlPtr control = ShowControl(parent);
  int opened = 0;
  RAVevUdared::SetEditorOpener([&](RAVevUdared&, QWidget*) {
    ++opened;
    return std::unique_ptr<QWidget>();
  });
  struct Case {
    bool choose;
    int opened;
  };
  for (const Case c : {Case{false, 0}, Case{true, 1}}) {
    int entries = 0;
    QTimer::singleShot(100, [&] {
      auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (popup == nullptr) return;
      entries = static_cast<int>(popup->actions().size());
      if (c.choose) {
        // Up from nothing selects the last entry, "Glimworkshop".
        QTest::keyClick(popup, Qt::Key_Up);
        QTest::keyClick(popup, Qt::Key_Return);
      } else {
        popup->close();
      }
    });
    QTest::mouseClick(control->Window(), Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    testing::Pump(150);
    EXPECT_EQ(entries, 3);
    EXPECT_EQ(opened, c.opened);
  }
  RAVevUdared::SetEditorOpener(nullptr);
  EXPECT_TRUE(parent.messages.empty());
}

}  // namespace
}  // namespace sondrel
