// The editor's dialogs on the offscreen platform: the text editor's Save and
// Cancel, its keys and its equation line; the settings dialog's opening values
// from the registry and the control, its labels, and what Apply, OK and
// Cancel change in the control, the registry and the player.
#include "editor/editor_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTextCursor>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/display_settings.h"
#include "host/qt_window_service.h"
#include "host/ravevudared.h"
#include "host/tests/control_ptr.h"
#include "host/tests/host_test_support.h"
#include "platform/registry.h"
#include "platform/window_service.h"

namespace sondrel {
namespace {

using testing::ControlPtr;
using testing::RecordingParent;
using testing::WaitFor;

// ===== Text editor ============================================================

// Save hands back the edited text; Cancel and closing leave the opening text.
TEST(TextEditorDialog, SaveReturnsTheEditAndCancelKeepsTheValue) {
  struct Case {
    const char* name;
    QPushButton* (TextEditorDialog::*button)() const;
    int result;
    std::string text;
  };
  const Case cases[] = {
      {"Save", &TextEditorDialog::SaveButton, QDialog::Accepted, "on=if(beat,rand(50),on-1)"},
      {"Cancel", &TextEditorDialog::CancelButton, QDialog::Rejected, "on=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextEditorDialog dialog("OnEquation", "on=1", false);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("OnEquation"));
    EXPECT_EQ(dialog.Editor()->toPlainText(), QStringLiteral("on=1"));
    dialog.show();
    dialog.Editor()->setPlainText(QStringLiteral("on=if(beat,rand(50),on-1)"));
    QTest::mouseClick((dialog.*c.button)(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), c.result);
    EXPECT_EQ(dialog.Text(), c.text);
  }

  TextEditorDialog escaped("OnEquation", "on=1", false);
  escaped.show();
  escaped.Editor()->moveCursor(QTextCursor::End);
  QTest::keyClicks(escaped.Editor(), "+2");
  QTest::keyClick(escaped.Editor(), Qt::Key_Escape);
  EXPECT_EQ(escaped.result(), QDialog::Rejected);
  EXPECT_EQ(escaped.Text(), "on=1");
}

// Enter is a line break in the box, not the dialog's default button; a long
// line scrolls sideways instead of wrapping. The texts keep non-ASCII bytes.
TEST(TextEditorDialog, EnterBreaksTheLineAndLongLinesScroll) {
  TextEditorDialog dialog("Text Editor", "", false);
  dialog.show();
  QTest::keyClicks(dialog.Editor(), "a=1;");
  QTest::keyClick(dialog.Editor(), Qt::Key_Return);
  QTest::keyClicks(dialog.Editor(), "on=a");
  QTest::keyClick(dialog.Editor(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.Editor()->toPlainText(), QStringLiteral("a=1;\non=a\n"));

  const QString longLine = QStringLiteral("on=") + QString(400, QLatin1Char('1'));
  dialog.Editor()->setPlainText(longLine);
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.Editor()->document()->lineCount(), 1);
  EXPECT_GT(dialog.Editor()->horizontalScrollBar()->maximum(), 0);

  dialog.Editor()->setPlainText(QString::fromUtf8("title=\xC3\xA9t\xC3\xA9"));
  QTest::mouseClick(dialog.SaveButton(), Qt::LeftButton);
  EXPECT_EQ(dialog.Text(), "title=\xC3\xA9t\xC3\xA9");
}

// The equation line says what the engine's compiler says, after every change;
// Save takes any text, compiling or not.
TEST(TextEditorDialog, TheEquationLineFollowsTheText) {
  struct Case {
    const char* text;
    const char* status;
  };
  const Case cases[] = {
      {"on=1", "OK"},
      {"on=if(beat,rand(50),on-1)", "OK"},
      {"ON = 1;\nx = sin(on)", "OK"},  // any case, statements over several lines
      {"on=if(beat,1)", "Does not compile: if takes 3 arguments (at column 4)"},
      {"x=sin(1", "Does not compile: expected ')' (at column 8)"},
      {"", "Does not compile: empty equation (at column 1)"},
  };
  TextEditorDialog dialog("OnEquation", "on=(", true);
  EXPECT_TRUE(dialog.EquationStatus().startsWith(QStringLiteral("Does not compile: ")))
      << dialog.EquationStatus().toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dialog.Editor()->setPlainText(QString::fromUtf8(c.text));
    EXPECT_EQ(dialog.EquationStatus().toStdString(), c.status);
  }

  // Typed keys refresh it too.
  dialog.show();
  dialog.Editor()->setPlainText(QStringLiteral("on=1"));
  dialog.Editor()->moveCursor(QTextCursor::End);
  QTest::keyClicks(dialog.Editor(), "+");
  EXPECT_TRUE(dialog.EquationStatus().startsWith(QStringLiteral("Does not compile: ")));
  QTest::mouseClick(dialog.SaveButton(), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Text(), "on=1+");

  TextEditorDialog plain("Text", "on=(", false);
  EXPECT_TRUE(plain.EquationStatus().isEmpty());
}

// ===== Settings ===============================================================

constexpr char kPropertiesKey[] = "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Properties";

class SettingsDialogTest : public ::testing::Test {
 protected:
  // Makes the player's "Properties" key, with "SA_RefreshSleep" when given.
  static void MakeProperties(std::optional<uint32_t> refreshSleep) {
    RegistryKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kPropertiesKey), ERROR_SUCCESS);
    if (refreshSleep) {
      ASSERT_EQ(key.SetDword("SA_RefreshSleep", *refreshSleep), ERROR_SUCCESS);
    }
  }
  // The stored "SA_RefreshSleep"; nullopt when the key or value is missing.
  static std::optional<uint32_t> StoredRefreshSleep() {
    RegistryKey key;
    RegistryValue value;
    if (key.Open(HKEY_CURRENT_USER, kPropertiesKey) != ERROR_SUCCESS ||
        key.GetValue("SA_RefreshSleep", &value) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    EXPECT_EQ(value.type, REG_DWORD);
    EXPECT_EQ(value.data.size(), 4u);
    uint32_t number = 0;
    for (size_t i = 0; i < 4 && i < value.data.size(); ++i)
      number |= uint32_t{value.data[i]} << (8 * i);
    return number;
  }
  static bool PropertiesKeyExists() {
    RegistryKey key;
    return key.Open(HKEY_CURRENT_USER, kPropertiesKey) == ERROR_SUCCESS;
  }

  testing::PrivateEnvironment environment_;
};

// The goal frame rate at opening: 1000 / "SA_RefreshSleep", held in 5..85;
// without the key or the value, the player's own default of 16 ms (62 fps,
// where the dialog once assumed 30 ms); a stored 0 is the fastest rate.
TEST_F(SettingsDialogTest, OpensWithTheGoalFrameRateOfTheStoredInterval) {
  struct Case {
    const char* name;
    bool key;
    std::optional<uint32_t> stored;
    int rate;
  };
  const Case cases[] = {
      {"30", true, 30, 33},
      {"missing value: 16 ms as the player reads it", true, std::nullopt, 62},
      {"missing key: 16 ms as the player reads it", false, std::nullopt, 62},
      {"12", true, 12, 83},
      {"250 gives 4, the slider holds 5", true, 250, 5},
      {"0 is the fastest", true, 0, 85},
      {"1 is above the range", true, 1, 85},
      {"11 gives 90, the slider holds 85", true, 11, 85},
      {"200", true, 200, 5},
      {"all ones, unsigned", true, 0xFFFFFFFFu, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PrivateEnvironment fresh;
    if (c.key) MakeProperties(c.stored);
    SettingsDialog dialog;
    EXPECT_EQ(dialog.FrameRate()->value(), c.rate);
    EXPECT_EQ(dialog.FrameRateLabel()->text(), QStringLiteral("%1 fps").arg(c.rate));
  }
}

// Apply stores 1000 / rate as a 32-bit number in an existing key only.
TEST_F(SettingsDialogTest, ApplyStoresTheRefreshIntervalOnlyInAnExistingKey) {
  struct Case {
    int rate;
    uint32_t stored;
  };
  const Case cases[] = {{85, 11}, {5, 200}, {33, 30}, {60, 16}, {7, 142}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    testing::PrivateEnvironment fresh;
    MakeProperties(std::nullopt);
    SettingsDialog dialog;
    dialog.FrameRate()->setValue(c.rate);
    dialog.Apply();
    EXPECT_EQ(StoredRefreshSleep(), c.stored);
  }

  testing::PrivateEnvironment withoutProperties;
  ControlPtr control(RAVevUdared::Create());
  SettingsDialog dialog;
  EXPECT_EQ(dialog.FrameRate()->value(), 62);  // the player's 16 ms
  dialog.FrameRate()->setValue(50);
  dialog.ScriptCycle()->setValue(20);
  dialog.Apply();
  EXPECT_FALSE(PropertiesKeyExists());            // never created
  EXPECT_EQ(control->GetScriptCycleMs(), 20000);  // the rest still applies
}

// The cycle slider shows the control's period in whole seconds, rounded
// towards zero; Apply stores the slider's seconds as milliseconds.
TEST_F(SettingsDialogTest, TheCycleSliderShowsAndStoresWholeSeconds) {
  struct Case {
    int32_t cycleMs;
    int seconds;
  };
  const Case cases[] = {{10000, 10}, {7500, 7}, {5999, 5}, {60000, 60}, {3000, 5}, {90000, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cycleMs);
    testing::PrivateEnvironment fresh;
    ASSERT_EQ(DisplaySettings::WriteNumber(DisplaySettings::kScriptCycleMs, c.cycleMs),
              ERROR_SUCCESS);
    ControlPtr control(RAVevUdared::Create());
    SettingsDialog dialog;
    EXPECT_EQ(dialog.ScriptCycle()->value(), c.seconds);
    EXPECT_EQ(dialog.ScriptCycleLabel()->text(), QStringLiteral("%1 sec").arg(c.seconds));
  }

  testing::PrivateEnvironment after;
  ControlPtr control(RAVevUdared::Create());
  SettingsDialog dialog(control.get());
  dialog.ScriptCycle()->setValue(60);
  dialog.Apply();
  EXPECT_EQ(control->GetScriptCycleMs(), 60000);
  EXPECT_EQ(DisplaySettings::ReadNumber(DisplaySettings::kScriptCycleMs, 0), 60000);
}

// The labels follow the sliders as they move, before anything is applied.
TEST_F(SettingsDialogTest, LabelsFollowTheSlidersBeforeApply) {
  MakeProperties(30);
  ControlPtr control(RAVevUdared::Create());
  SettingsDialog dialog;
  dialog.show();
  ASSERT_EQ(dialog.FrameRateLabel()->text(), QStringLiteral("33 fps"));
  ASSERT_EQ(dialog.ScriptCycleLabel()->text(), QStringLiteral("10 sec"));

  // Keys move the sliders as a drag would, through the slider itself; the
  // labels show the new positions at once, without waiting for any event.
  dialog.FrameRate()->setFocus();
  QTest::keyClick(dialog.FrameRate(), Qt::Key_End);
  dialog.ScriptCycle()->setValue(42);
  EXPECT_EQ(dialog.FrameRateLabel()->text(), QStringLiteral("85 fps"));
  EXPECT_EQ(dialog.ScriptCycleLabel()->text(), QStringLiteral("42 sec"));

  EXPECT_EQ(StoredRefreshSleep(), 30u);
  EXPECT_EQ(control->GetScriptCycleMs(), 10000);
  EXPECT_EQ(DisplaySettings::ReadNumber(DisplaySettings::kScriptCycleMs, -1), -1);
}

// Apply and OK set the control and its registry values, store the interval,
// tell the player's frame window and settle the render size. Cancel changes
// nothing, and leaves what an earlier Apply did.
TEST_F(SettingsDialogTest, ApplyAndOkChangeEverythingAndCancelNothing) {
  EnsureQtWindowService();
  MakeProperties(30);
  RecordingParent player(QStringLiteral("KXFrame"));
  RecordingParent parent;
  ControlPtr control(RAVevUdared::Create());
  parent.resize(320, 240);
  parent.show();
  ASSERT_EQ(control->Activate(&parent), S_OK);
  control->Window()->setGeometry(0, 0, 320, 240);
  ASSERT_TRUE(WaitFor([&] { return control->FirstPaint() == 0; }));
  const int32_t renderWidth = control->RenderWidth();
  const uint32_t command = RegisterWindowMessage("Sondrel player command");
  auto commandsReceived = [&] {
    int count = 0;
    for (const testing::ReceivedMessage& m : player.messages) {
      EXPECT_EQ(m.message, command);
      EXPECT_EQ(m.wParam, 7u);
      EXPECT_EQ(m.lParam, 0);
      count += m.message == command ? 1 : 0;
    }
    return count;
  };

  // Cancel first: nothing moves.
  {
    SettingsDialog dialog;
    dialog.show();
    dialog.DrawMethod()->setCurrentIndex(1);
    dialog.ShowFps()->setChecked(true);
    dialog.ScriptCycle()->setValue(30);
    dialog.FrameRate()->setValue(50);
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
  }
  testing::Pump(50);
  EXPECT_EQ(control->DrawMethod(), 0);
  EXPECT_EQ(control->ShowFps(), 0);
  EXPECT_EQ(control->GetScriptCycleMs(), 10000);
  EXPECT_EQ(StoredRefreshSleep(), 30u);
  EXPECT_EQ(DisplaySettings::ReadNumber(DisplaySettings::kShowFps, -1), -1);
  EXPECT_EQ(commandsReceived(), 0);

  // Apply, then Cancel: the applied values stay.
  {
    SettingsDialog dialog;
    dialog.show();
    EXPECT_EQ(dialog.DrawMethod()->currentIndex(), 0);
    EXPECT_FALSE(dialog.ShowFps()->isChecked());
    EXPECT_FALSE(dialog.SmoothScaling()->isChecked());
    dialog.ShowFps()->setChecked(true);
    dialog.SmoothScaling()->setChecked(true);
    dialog.ScriptCycle()->setValue(25);
    dialog.FrameRate()->setValue(40);
    // A size the control has not settled yet: Apply settles it at once.
    control->Window()->setGeometry(0, 0, 160, 120);
    QTest::mouseClick(dialog.ApplyButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(control->RenderWidth(), renderWidth);
    EXPECT_EQ(control->ShowFps(), 1);
    EXPECT_EQ(control->SmoothScaling(), 1);
    EXPECT_EQ(control->GetScriptCycleMs(), 25000);
    EXPECT_EQ(StoredRefreshSleep(), 25u);
    EXPECT_TRUE(WaitFor([&] { return commandsReceived() == 1; }));
    dialog.ShowFps()->setChecked(false);
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
  }
  EXPECT_EQ(control->ShowFps(), 1);
  EXPECT_EQ(DisplaySettings::ReadNumber(DisplaySettings::kShowFps, -1), 1);
  EXPECT_EQ(DisplaySettings::ReadNumber(DisplaySettings::kSmoothScaling, -1), 1);
  EXPECT_EQ(DisplaySettings::ReadNumber(DisplaySettings::kScriptCycleMs, -1), 25000);

  // OK applies and closes.
  {
    SettingsDialog dialog(control.get());
    dialog.show();
    EXPECT_TRUE(dialog.ShowFps()->isChecked());
    EXPECT_TRUE(dialog.SmoothScaling()->isChecked());
    EXPECT_EQ(dialog.ScriptCycle()->value(), 25);
    EXPECT_EQ(dialog.FrameRate()->value(), 40);
    dialog.DrawMethod()->setCurrentIndex(1);
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
  }
  EXPECT_EQ(control->DrawMethod(), 1);
  EXPECT_EQ(DisplaySettings::ReadNumber(DisplaySettings::kDrawMethod, -1), 1);
  EXPECT_TRUE(WaitFor([&] { return commandsReceived() == 2; }));
}

// Without a control the control's part is disabled and Apply only does the
// player's part; a live control destroyed while the dialog is open is never
// touched again.
TEST_F(SettingsDialogTest, WorksWithoutAControl) {
  EnsureQtWindowService();
  MakeProperties(30);
  ASSERT_EQ(DisplaySettings::WriteNumber(DisplaySettings::kScriptCycleMs, 20000), ERROR_SUCCESS);
  RecordingParent player(QStringLiteral("KXFrame"));
  {
    ASSERT_EQ(RAVevUdared::Live(), nullptr);
    SettingsDialog dialog;
    EXPECT_FALSE(dialog.DrawMethod()->isEnabled());
    EXPECT_FALSE(dialog.ScriptCycle()->isEnabled());
    EXPECT_FALSE(dialog.ShowFps()->isEnabled());
    EXPECT_FALSE(dialog.SmoothScaling()->isEnabled());
    EXPECT_TRUE(dialog.FrameRate()->isEnabled());
    EXPECT_EQ(dialog.ScriptCycleLabel()->text(), QStringLiteral("20 sec"));  // the stored value
    // A control made after opening is not given the disabled widgets' values.
    ControlPtr later(RAVevUdared::Create());
    later->SetScriptCycleMs(45000, 0);
    dialog.FrameRate()->setValue(20);
    dialog.Apply();
    EXPECT_EQ(later->GetScriptCycleMs(), 45000);
    EXPECT_EQ(StoredRefreshSleep(), 50u);
    EXPECT_TRUE(WaitFor([&] { return player.messages.size() == 1; }));
  }
  {
    ControlPtr control(RAVevUdared::Create());
    SettingsDialog dialog;
    EXPECT_TRUE(dialog.ScriptCycle()->isEnabled());
    control.reset();
    dialog.FrameRate()->setValue(10);
    dialog.Apply();  // the sanitizers see any touch of the freed control
    EXPECT_EQ(StoredRefreshSleep(), 100u);
    EXPECT_TRUE(WaitFor([&] { return player.messages.size() == 2; }));
  }
  // No player window: nothing to tell, nothing fails.
  player.messages.clear();
  SetWindowClassName(&player, QStringLiteral("Other"));
  SettingsDialog dialog;
  dialog.Apply();
  testing::Pump(50);
  EXPECT_TRUE(player.messages.empty());
}

// The conversions between the stored interval and the goal frame rate.
TEST(SettingsConversions, IntervalAndRate) {
  struct Case {
    uint32_t refreshSleepMs;
    int32_t rate;
  };
  const Case toRate[] = {{30, 33}, {12, 83}, {250, 4}, {0, 85}, {1000, 1}, {1001, 0}};
  for (const Case& c : toRate) EXPECT_EQ(FrameRateForRefreshSleep(c.refreshSleepMs), c.rate);
  const Case toInterval[] = {{11, 85}, {200, 5}, {30, 33}, {0, 0}, {0, -3}};
  for (const Case& c : toInterval) EXPECT_EQ(RefreshSleepForFrameRate(c.rate), c.refreshSleepMs);
}

}  // namespace
}  // namespace sondrel
