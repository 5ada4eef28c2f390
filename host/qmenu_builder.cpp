/*
 * Builds a tree of Qt menus for the MenuBuilder interface and turns the chosen QAction back into a
 * MenuSelection. Each item carries its id, data, raw caption, second text and a pointer to the
 * builder that added it, all as Qt dynamic properties. Each submenu builder keeps its parent
 * builder, its caption and the `first` value given to AddSubMenu. SelectionFor walks the parent
 * pointers from the item's builder up to the root to fill the ancestor lists and the path. The
 * root owns its QMenu; submenu builders are owned by their parent's vector, and their QMenus by
 * the parent menu.
 */
#include "host/qmenu_builder.h"

#include <QAction>
#include <QMenu>
#include <QVariant>

namespace sondrel {
namespace {

// Names under which AddItem stores what SelectionFor reads back; an action without kIdProperty was
// not added by AddItem.
constexpr char kIdProperty[] = "sondrelMenuId";
constexpr char kDataProperty[] = "sondrelMenuData";
constexpr char kCaptionProperty[] = "sondrelMenuCaption";
constexpr char kSecondTextProperty[] = "sondrelMenuSecondText";
constexpr char kBuilderProperty[] = "sondrelMenuBuilder";

// "&" would mark a mnemonic; doubled, it shows as itself.
QString Literal(const char* caption) {
  // A null caption shows as empty. Example: "Rock & Roll" becomes "Rock && Roll", so Qt shows one
  // ampersand instead of underlining the R.
  return QString::fromUtf8(caption != nullptr ? caption : "").replace('&', QStringLiteral("&&"));
}

}  // namespace

QMenuBuilder::QMenuBuilder(QWidget* parent) : menu_(new QMenu(parent)), ownsMenu_(true) {}

QMenuBuilder::QMenuBuilder(QMenu* menu, QMenuBuilder* parentBuilder, std::string caption,
                           uint32_t data)
    : menu_(menu),
      ownsMenu_(false),
      parentBuilder_(parentBuilder),
      caption_(std::move(caption)),
      data_(data) {}

// Submenu builders never delete their menus, so they are released first; deleting the root's QMenu
// then takes the submenu QMenus with it.
QMenuBuilder::~QMenuBuilder() {
  submenus_.clear();
  if (ownsMenu_) delete menu_;
}

void QMenuBuilder::AddItem(int32_t id, const char* caption, uint32_t flags, uint32_t data,
                           const char* secondText) {
  // The separator flag wins: id, caption, data and second text are dropped.
  if ((flags & kMenuSeparator) != 0) {
    AddSeparator();
    return;
  }
  QAction* action = menu_->addAction(Literal(caption));
  action->setProperty(kIdProperty, id);
  action->setProperty(kDataProperty, data);
  // The unescaped caption is kept apart from the shown text, so the selection reports the caption
  // as given.
  action->setProperty(kCaptionProperty, QString::fromUtf8(caption != nullptr ? caption : ""));
  action->setProperty(kSecondTextProperty,
                      QString::fromUtf8(secondText != nullptr ? secondText : ""));
  // Stored as the MenuBuilder base's pointer; SelectionFor casts back through the same base, so
  // the two casts must stay matched.
  action->setProperty(kBuilderProperty,
                      QVariant::fromValue(static_cast<void*>(static_cast<MenuBuilder*>(this))));
  // Only checked items become checkable; unchecked items show no check box at all.
  if ((flags & kMenuChecked) != 0) {
    action->setCheckable(true);
    action->setChecked(true);
  }
}

void QMenuBuilder::AddSeparator() { menu_->addSeparator(); }

// Only the caption and `first` are used; `first` becomes this submenu's entry in a selection's
// ancestorData.
MenuBuilder* QMenuBuilder::AddSubMenu(const char* caption, int32_t, uint32_t first, uint32_t,
                                      uint32_t, const char*) {
  QMenu* submenu = menu_->addMenu(Literal(caption));
  submenus_.push_back(std::unique_ptr<QMenuBuilder>(
      new QMenuBuilder(submenu, this, caption != nullptr ? caption : "", first)));
  return submenus_.back().get();
}

MenuSelection QMenuBuilder::Run(QPoint screenPosition) {
  return SelectionFor(menu_->exec(screenPosition));
}

MenuSelection QMenuBuilder::SelectionFor(const QAction* action) const {
  MenuSelection selection;
  // Dismissal (null action) or an action AddItem did not add gives the default selection.
  if (action == nullptr || !action->property(kIdProperty).isValid()) return selection;
  selection.id = action->property(kIdProperty).toInt();
  const std::string caption = action->property(kCaptionProperty).toString().toStdString();
  // The reported caption is cut to kMaxCaption bytes, but the path below uses the full caption.
  selection.caption = caption.substr(0, MenuSelection::kMaxCaption);
  selection.item = action;
  selection.secondText = action->property(kSecondTextProperty).toString().toStdString();
  // The chain of submenus up to the root, outermost first.
  const auto* builder = static_cast<const QMenuBuilder*>(
      static_cast<MenuBuilder*>(action->property(kBuilderProperty).value<void*>()));
  std::vector<const QMenuBuilder*> chain;
  // The root builder has no parent and is left out, so its caption never appears. Example: an item
  // in "Presets" > "Rock" gives a chain of the Presets builder, then the Rock builder.
  for (; builder != nullptr && builder->parentBuilder_ != nullptr;
       builder = builder->parentBuilder_) {
    chain.insert(chain.begin(), builder);
  }
  for (const QMenuBuilder* level : chain) {
    selection.ancestorCaptions.push_back(level->caption_);
    selection.ancestorData.push_back(level->data_);
    // Example: "Presets", separator, "Rock", separator, then the item's caption.
    selection.path += level->caption_;
    selection.path += kMenuPathSeparator;
  }
  selection.path += caption;
  return selection;
}

}  // namespace sondrel
