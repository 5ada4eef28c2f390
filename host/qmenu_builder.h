// A MenuBuilder over QMenu: the popup menu that the control shows on a web
// page and that a player builds its own menus with. Check marks for
// kMenuChecked, separators, submenus; captions shown literally.
#pragma once

#include <QPoint>

#include <memory>
#include <string>
#include <vector>

#include "host/menu_builder.h"

class QAction;
class QMenu;
class QWidget;

namespace sondrel {

// The application's thread only. The root builder owns its QMenu and every
// submenu builder.
class QMenuBuilder final : public MenuBuilder {
 public:
  // A root menu; `parent` (may be null) owns nothing but places it.
  explicit QMenuBuilder(QWidget* parent = nullptr);
  ~QMenuBuilder();
  QMenuBuilder(const QMenuBuilder&) = delete;
  QMenuBuilder& operator=(const QMenuBuilder&) = delete;

  void AddItem(int32_t id, const char* caption, uint32_t flags, uint32_t data,
               const char* secondText) override;
  void Unused() override {}
  void AddSeparator() override;
  MenuBuilder* AddSubMenu(const char* caption, int32_t id, uint32_t first, uint32_t second,
                          uint32_t third, const char* secondText) override;

  // Shows the menu at `screenPosition` until it closes; the chosen item, or
  // id -1 when it was dismissed.
  MenuSelection Run(QPoint screenPosition);
  // The selection that choosing `action` (an item of this menu or of its
  // submenus) reports.
  MenuSelection SelectionFor(const QAction* action) const;

  QMenu* Menu() const { return menu_; }

 private:
  QMenuBuilder(QMenu* menu, QMenuBuilder* parentBuilder, std::string caption, uint32_t data);

  QMenu* menu_;
  bool ownsMenu_;
  QMenuBuilder* parentBuilder_ = nullptr;
  std::string caption_;  // this submenu's caption
  uint32_t data_ = 0;
  std::vector<std::unique_ptr<QMenuBuilder>> submenus_;
};

}  // namespace sondrel
