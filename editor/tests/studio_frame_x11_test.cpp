// The editor on a real X server, opened by the control's own command: a
// property typed into its row changes what the display shows next.
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "editor/editor_registration.h"
#include "editor/studio_frame.h"
#include "host/display_settings.h"
#include "host/menu_builder.h"
#include "host/ravevudared.h"
#include "host/tests/control_ptr.h"
#include "host/tests/host_test_support.h"

namespace sondrel {
namespace {

using testing::ControlPtr;
using testing::WaitFor;

class SilentPrompts final : public EditorPrompts {
 public:
  std::string OpenFile(QWidget*, const std::string&, const std::string&) override { return {}; }
  std::string SaveFile(QWidget*, const std::string&, const std::string&,
                       const std::string&) override {
    return {};
  }
  SaveAnswer AskToSave(QWidget*, const std::string&) override { return SaveAnswer::kDiscard; }
  void Inform(QWidget*, const std::string&) override {}
  bool EditText(QWidget*, const std::string&, std::string*, bool) override { return false; }
  void ShowSettings(QWidget*, RAVevUdared*) override {}
};

// The screen's pixel at `point` of `widget`, as the X server has it.
QRgb ScreenPixel(QWidget* widget, QPoint point) {
  const QPoint global = widget->mapToGlobal(point);
  const QImage shot = widget->screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage();
  return shot.isNull() ? 0 : shot.pixel(0, 0) & 0xFFFFFF;
}

TEST(StudioFrameOnScreen, TypedColourShowsOnTheNextFrames) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
  testing::PrivateEnvironment environment;
  ASSERT_EQ(DisplaySettings::WriteText(DisplaySettings::kCurrentScript,
                                       testing::HostFixture("quadrants.kxv")),
            ERROR_SUCCESS);
  InstallEditor(
      []() -> std::unique_ptr<EditorPrompts> { return std::make_unique<SilentPrompts>(); });
  testing::RecordingParent parent;
  parent.resize(320, 240);
  parent.move(0, 0);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  ControlPtr control(RAVevUdared::Create());
  ASSERT_EQ(control->Activate(&parent), S_OK);
  control->Window()->setGeometry(0, 0, 320, 240);
  ASSERT_TRUE(WaitFor([&] { return control->FirstPaint() == 0; }));

  MenuSelection command;
  command.id = RAVevUdared::kMenuEditor;
  ASSERT_EQ(control->RunMenuCommand(&command), 1);
  auto* frame = dynamic_cast<StudioFrame*>(control->Editor());
  ASSERT_NE(frame, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  ASSERT_EQ(frame->Tree()->topLevelItemCount(), 4);

  // The top-left quadrant's Clear Screen: its colour row, typed into.
  Visualization& visualization = control->GetVisualization();
  Layer* clear = visualization.RootList().At(0)->List()->At(0);
  frame->SelectLayer(clear);
  int32_t colourRow = -1;
  for (int32_t i = 0; i < frame->Properties()->RowCount(); ++i) {
    if (frame->Properties()->RowAt(i)->name == "Color") colourRow = i;
  }
  ASSERT_GE(colourRow, 0);
  const QPoint quadrant(30, 30);  // red, clear of the box in the middle
  const QRgb before = ScreenPixel(control->Window(), quadrant);

  ASSERT_NE(before, 0u) << "the display shows nothing";

  frame->Properties()->SelectRow(colourRow);
  QWidget* inPlace = frame->Properties()->InPlaceControl();
  ASSERT_NE(inPlace, nullptr);
  QLineEdit* edit = qobject_cast<QLineEdit*>(inPlace);
  if (edit == nullptr) edit = inPlace->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  QTest::keyClicks(edit, "0x00FFFF");
  EXPECT_TRUE(WaitFor([&] { return ScreenPixel(control->Window(), quadrant) != before; }, 3000))
      << "the display did not change";
  EXPECT_EQ(frame->Modified(), 1);

  // A look at the screen: the display and the editor with its rows.
  const QImage screen = frame->screen()->grabWindow(0).toImage();
  const std::string shot = environment.Folder().Path() + "/editor.png";
  EXPECT_TRUE(screen.save(QString::fromStdString(shot)));
  if (const char* keep = ::getenv("SONDREL_KEEP_SCREENSHOT")) screen.save(QString::fromUtf8(keep));

  control->Deactivate();
  InstallEditor(nullptr);
  RAVevUdared::SetEditorOpener({});
}

}  // namespace
}  // namespace sondrel
