// The display module as the player finds, loads and embeds it offers its
// editor: the menu command opens the editor window. The module installs the
// editor itself, so this holds however its libraries were linked; without
// the editor the command would only stop the cycle.
#include <QPointer>
#include <QWidget>

#include <string>

#include <gtest/gtest.h>

#include "host/control_interfaces.h"
#include "host/display_settings.h"
#include "host/menu_builder.h"
#include "host/tests/host_test_support.h"
#include "host/window_message.h"
#include "platform/player_protocol.h"
#include "platform/window_service.h"
#include "player/display_loader.h"

namespace sondrel {
namespace {

// The display's menu command "Glimworkshop", as the player's --edit sends it.
constexpr int32_t kEditorCommand = 1002;

// The one window among `widget`'s own children (the editor's menus, windows
// of their own, sit below the editor), or null.
QWidget* ChildWindow(QWidget* widget) {
  QWidget* found = nullptr;
  for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isWindow()) continue;
    if (found != nullptr) return nullptr;
    found = child;
  }
  return found;
}

TEST(DisplayModule, ThePlayersControlOpensItsEditor) {
  testing::PrivateEnvironment environment(false);
  const std::string bundle = player::BundleFolder();
  ASSERT_FALSE(bundle.empty());
  std::string note;
  player::Install(bundle, &note);
  const std::string script = bundle + "Visualizations/Glimworks/Classic/spectrum-bars.kxv";
  ASSERT_TRUE(player::WriteDisplayText(DisplaySettings::kCurrentScript, script));

  IInPlaceDisplay* control = nullptr;
  std::string error;
  ASSERT_TRUE(player::CreateDisplayControl(&control, &error)) << error;
  testing::RecordingParent frame(QStringLiteral("KXFrame"));
  frame.resize(320, 240);
  frame.show();
  ASSERT_EQ(control->Activate(&frame), S_OK);
  QWidget* window = control->Window();
  ASSERT_NE(window, nullptr);
  window->setGeometry(0, 0, 320, 240);
  EXPECT_EQ(ChildWindow(window), nullptr);

  MenuSelection command;
  command.id = kEditorCommand;
  EXPECT_EQ(SendWidgetMessage(window, RegisterWindowMessage(kMenuMessageName), kMenuCommand,
                              reinterpret_cast<intptr_t>(&command)),
            1);
  const QPointer<QWidget> editor = ChildWindow(window);
  ASSERT_NE(editor, nullptr) << "the editor command opened no editor";
  EXPECT_TRUE(editor->isVisible());
  EXPECT_TRUE(testing::WaitFor([&] {
    return editor->windowTitle() == QStringLiteral("Glimworks - spectrum-bars.kxv");
  })) << editor->windowTitle().toStdString();

  // The control's window going closes its editor.
  EXPECT_EQ(control->Deactivate(), S_OK);
  EXPECT_TRUE(testing::WaitFor([&] { return editor.isNull(); }));
  control->Release();
}

}  // namespace
}  // namespace sondrel
