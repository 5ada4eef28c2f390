#include "editor/property_list.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "host/window_message.h"
#include "platform/window_service.h"

namespace sondrel {
namespace {

constexpr char kChoiceSeparator = '|';
// An edit text that stands for "no number": the integer targets keep theirs.
constexpr char kNoNumberText[] = "####";
// Texts keep this far from their cell's left and right borders, in pixels.
constexpr int kTextInset = 3;
// Edit boxes and buttons end this far above the row's bottom, so that the
// row's lower edge stays visible.
constexpr int kControlShortening = 3;
// The control id (712, 713, 714) as a property as well as the object name.
constexpr char kControlIdProperty[] = "controlId";

// Owner texts are in the system's multibyte code page, UTF-8 here.
QString FromOwner(const std::string& text) { return QString::fromStdString(text); }

// "a|b|" and "a|b" both give "a" and "b"; an empty text between two
// separators is an empty item.
std::vector<QString> SplitChoices(std::string choices) {
  if (choices.empty() || choices.back() != kChoiceSeparator) choices += kChoiceSeparator;
  std::vector<QString> items;
  size_t start = 0;
  for (size_t bar = choices.find(kChoiceSeparator); bar != std::string::npos;
       bar = choices.find(kChoiceSeparator, start)) {
    items.push_back(FromOwner(choices.substr(start, bar - start)));
    start = bar + 1;
  }
  return items;
}

// The leading decimal number of `text` (0 when there is none), saturated to
// 32 bits.
int32_t ReadDecimal(const std::string& text) {
  const long long number = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(number, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The right and bottom halves of a sunken edge: the outer line in the light
// colour, the inner one a shade darker.
void DrawSunkenEdge(QPainter* painter, const QRect& cell, bool right, const QPalette& palette) {
  const QColor outer = palette.color(QPalette::Light);
  const QColor inner = palette.color(QPalette::Mid);
  painter->setPen(inner);
  painter->drawLine(cell.left(), cell.bottom() - 1, cell.right() - (right ? 1 : 0),
                    cell.bottom() - 1);
  if (right) painter->drawLine(cell.right() - 1, cell.top(), cell.right() - 1, cell.bottom() - 1);
  painter->setPen(outer);
  painter->drawLine(cell.left(), cell.bottom(), cell.right(), cell.bottom());
  if (right) painter->drawLine(cell.right(), cell.top(), cell.right(), cell.bottom());
}

}  // namespace

// Hands the painting of every row to the list; every row is one height.
class PropertyRowDelegate final : public QAbstractItemDelegate {
 public:
  explicit PropertyRowDelegate(CPropertyList* list) : QAbstractItemDelegate(list), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const PropertyRow* row = list_->RowAt(index.row());
    if (row != nullptr) list_->DrawRow(painter, option.rect, *row);
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(0, CPropertyList::kRowHeight);
  }

 private:
  CPropertyList* list_;
};

CPropertyList::CPropertyList(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new PropertyRowDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformItemSizes(true);
  setSortingEnabled(false);
  viewport()->setMouseTracking(true);  // the size cursor near the splitter
  connect(this, &QListWidget::itemSelectionChanged, this, &CPropertyList::OnSelectionChanged);
  // The user scrolling, by the bars or the wheel, ends the edit; a scroll
  // the view makes by itself (to show the current row) carries the control
  // along with the rows.
  for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
    connect(bar, &QAbstractSlider::actionTriggered, this, [this](int) {
      EndEdit();
      viewport()->update();
    });
  }
}

CPropertyList::~CPropertyList() {
  // The control goes before the list's members do, so that none of its last
  // events reach the watcher.
  if (QWidget* control = control_.data()) {
    control->removeEventFilter(this);
    if (auto* combo = qobject_cast<QComboBox*>(control); combo != nullptr && combo->lineEdit())
      combo->lineEdit()->removeEventFilter(this);
    QObject::disconnect(control, nullptr, this, nullptr);
    delete control;
  }
}

int32_t CPropertyList::AddPropItem(PropertyRow* row) {
  auto* item = new QListWidgetItem(this);
  item->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(row)));
  return count() - 1;
}

void CPropertyList::ResetContent() {
  EndEdit();
  clear();
}

int32_t CPropertyList::EndEdit() {
  QWidget* control = control_.data();
  if (control == nullptr) return 0;
  control_ = nullptr;
  controlIndex_ = -1;
  controlRow_ = nullptr;
  control->removeEventFilter(this);
  if (auto* combo = qobject_cast<QComboBox*>(control); combo != nullptr && combo->lineEdit())
    combo->lineEdit()->removeEventFilter(this);
  QObject::disconnect(control, nullptr, this, nullptr);
  // A focused control would pass the focus along the tab chain as it goes;
  // the list keeps it instead.
  QWidget* focus = QApplication::focusWidget();
  if (focus != nullptr && (focus == control || control->isAncestorOf(focus))) {
    setFocus(Qt::OtherFocusReason);
  }
  control->hide();
  if (controlBusy_ > 0) {
    control->setObjectName(QString());
    control->deleteLater();  // its own event or signal is still on the stack
  } else {
    delete control;
  }
  return 1;
}

void CPropertyList::Enable(bool enabled) { setEnabled(enabled); }

PropertyRow* CPropertyList::RowAt(int32_t index) const {
  QListWidgetItem* it = item(index);
  return it == nullptr ? nullptr : static_cast<PropertyRow*>(it->data(Qt::UserRole).value<void*>());
}

void CPropertyList::SelectRow(int32_t index) {
  if (index < 0 || index >= count()) return;
  if (item(index)->isSelected()) {
    ShowControl(index);
  } else {
    setCurrentRow(index);  // the selection change shows the control
  }
  viewport()->update();
}

QRect CPropertyList::NameCell(int32_t index) const {
  QListWidgetItem* it = item(index);
  if (it == nullptr) return QRect();
  const QRect row = visualItemRect(it);
  return QRect(row.topLeft(), QPoint(splitter_ - 2, row.bottom()));
}

QRect CPropertyList::ValueCell(int32_t index) const {
  QListWidgetItem* it = item(index);
  if (it == nullptr) return QRect();
  const QRect row = visualItemRect(it);
  return QRect(QPoint(splitter_, row.top()), row.bottomRight());
}

void CPropertyList::DrawRow(QPainter* painter, const QRect& rect, const PropertyRow& row) const {
  const QPalette& colours = palette();
  const bool enabled = row.enabled != 0;
  const QRect name(rect.topLeft(), QPoint(splitter_ - 2, rect.bottom()));
  const QRect value(QPoint(splitter_, rect.top()), rect.bottomRight());
  painter->save();
  painter->fillRect(rect, colours.brush(enabled ? QPalette::Base : QPalette::Button));
  DrawSunkenEdge(painter, name, true, colours);
  DrawSunkenEdge(painter, value, false, colours);
  painter->setFont(font());
  constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  painter->setPen(colours.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  painter->drawText(name.adjusted(kTextInset, 0, -kTextInset, 0), kTextFlags, FromOwner(row.name));
  // No mnemonic flag: an "&" in a value is drawn as it stands.
  painter->setPen(colours.color(QPalette::ButtonText));
  if (row.value != nullptr) {
    painter->drawText(value.adjusted(kTextInset, 0, -kTextInset, 0), kTextFlags,
                      FromOwner(*row.value));
  }
  painter->restore();
}

void CPropertyList::OnSelectionChanged() {
  EndEdit();
  viewport()->update();
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  if (!selected.isEmpty()) ShowControl(selected.first().row());
}

QRect CPropertyList::ControlRect(int32_t kind, const QRect& cell, int captionWidth) {
  switch (kind) {
    case kRowChoiceOrText:
    case kRowChoiceOnly:
      // The drop-down opens as its own popup, so the box itself fits the cell.
      return cell;
    case kRowText:
      return cell.adjusted(0, 0, 0, -kControlShortening);
    default: {
      const int wanted = std::max(kButtonMinWidth, captionWidth + 2 * kButtonCaptionPadding);
      const int width = std::min(wanted, cell.width());
      return QRect(cell.right() - width + 1, cell.top(), width, cell.height() - kControlShortening);
    }
  }
}

void CPropertyList::ShowControl(int32_t index) {
  EndEdit();
  PropertyRow* row = RowAt(index);
  if (row == nullptr || row->enabled == 0) return;
  if (!row->hasFont) {
    row->font = font();
    row->hasFont = true;
  }
  const QString value = row->value != nullptr ? FromOwner(*row->value) : QString();
  const int captionWidth =
      row->kind == kRowButton ? QFontMetrics(font()).horizontalAdvance(FromOwner(row->choices)) : 0;
  const QRect rect = ControlRect(row->kind, ValueCell(index), captionWidth);
  QWidget* control = nullptr;
  int id = kButtonId;
  if (row->kind == kRowChoiceOrText || row->kind == kRowChoiceOnly) {
    auto* combo = new QComboBox(viewport());
    combo->setEditable(row->kind == kRowChoiceOrText);
    if (combo->isEditable()) {
      // A plain drop-down: typed text neither completes nor joins the items.
      combo->setInsertPolicy(QComboBox::NoInsert);
      combo->setCompleter(nullptr);
    }
    for (const QString& choice : SplitChoices(row->choices)) combo->addItem(choice);
    int match = -1;
    for (int i = 0; i < combo->count() && match < 0; ++i) {
      if (combo->itemText(i).compare(value, Qt::CaseInsensitive) == 0) match = i;
    }
    combo->setCurrentIndex(match);
    if (match < 0 && combo->isEditable()) combo->setEditText(value);
    combo->setFont(row->font);
    // Connected once filled, so that only the user's changes commit.
    connect(combo, &QComboBox::activated, this,
            [this, combo](int item) { CommitChoice(combo->itemText(item)); });
    if (combo->isEditable()) {
      connect(combo, &QComboBox::editTextChanged, this, &CPropertyList::CommitChoice);
      combo->lineEdit()->installEventFilter(this);
    }
    control = combo;
    id = kComboId;
  } else if (row->kind == kRowText) {
    auto* edit = new QLineEdit(value, viewport());
    edit->setFont(row->font);
    connect(edit, &QLineEdit::textChanged, this, &CPropertyList::CommitEditText);
    control = edit;
    id = kEditId;
  } else {
    auto* button = new QPushButton(FromOwner(row->choices), viewport());
    button->setFont(font());
    connect(button, &QPushButton::clicked, this, &CPropertyList::PressButton);
    control = button;
  }
  control->setObjectName(QString::number(id));
  control->setProperty(kControlIdProperty, id);
  control->setGeometry(rect);
  control->installEventFilter(this);
  control_ = control;
  controlIndex_ = index;
  controlRow_ = row;
  control->show();
  control->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
}

void CPropertyList::CommitChoice(const QString& text) {
  if (controlRow_ != nullptr && controlRow_->value != nullptr) {
    *controlRow_->value = text.toStdString();
  }
}

void CPropertyList::CommitEditText(const QString& text) {
  if (controlRow_ == nullptr) return;
  const std::string owned = text.toStdString();
  if (controlRow_->value != nullptr) *controlRow_->value = owned;
  if (owned == kNoNumberText) return;
  const int32_t number = ReadDecimal(owned);
  if (controlRow_->integerTarget1 != nullptr) *controlRow_->integerTarget1 = number;
  if (controlRow_->integerTarget2 != nullptr) *controlRow_->integerTarget2 = number;
}

void CPropertyList::PressButton() {
  const int32_t index = controlIndex_;
  PropertyRow* row = controlRow_;
  // The parent may end the edit, reset the rows or rebuild the list while
  // it handles the message; the button is still inside its click.
  QPointer<CPropertyList> self(this);
  ++controlBusy_;
  SendWidgetMessage(parentWidget(), RegisterWindowMessage(kButtonPressedMessage),
                    static_cast<uintptr_t>(index), reinterpret_cast<intptr_t>(row));
  if (self.isNull()) return;
  emit ButtonPressed(index, row);
  if (self.isNull()) return;
  --controlBusy_;
  viewport()->update();
}

void CPropertyList::SelectFromKeyboard(int direction) {
  const int from = controlIndex_;
  EndEdit();
  viewport()->update();
  const int rows = count();
  int index = from;
  bool wrapped = false;
  for (int step = 0; step < rows; ++step) {
    index += direction;
    if (index < 0 || index >= rows) {
      wrapped = true;
      index = (index + rows) % rows;
    }
    if (wrapped) {
      QWidget* window = direction > 0 ? nextWindow_.data() : previousWindow_.data();
      if (window != nullptr) {
        window->setFocus(direction > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return;
      }
    }
    const PropertyRow* row = RowAt(index);
    if (row != nullptr && row->enabled != 0) {
      SelectRow(index);
      return;
    }
  }
}

bool CPropertyList::eventFilter(QObject* watched, QEvent* event) {
  QWidget* control = control_.data();
  auto* widget = qobject_cast<QWidget*>(watched);
  if (control == nullptr || widget == nullptr ||
      (widget != control && !control->isAncestorOf(widget))) {
    return QListWidget::eventFilter(watched, event);
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    if (tab && (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
      const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
      ++controlBusy_;
      SelectFromKeyboard(back ? -1 : 1);
      --controlBusy_;
      return true;
    }
  } else if (event->type() == QEvent::FocusOut && qobject_cast<QComboBox*>(control) != nullptr) {
    // A drop-down whose focus went nowhere (not to its own popup, another
    // widget or another window) leaves it with the list.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason &&
        QApplication::focusWidget() == nullptr) {
      setFocus(Qt::OtherFocusReason);
    }
  }
  return QListWidget::eventFilter(watched, event);
}

bool CPropertyList::NearSplitter(int viewportX) const {
  return std::abs(viewportX - splitter_) <= kSplitterGrab;
}

int CPropertyList::ConfineDragX(int viewportX) const {
  // The list's window rectangle is this widget's; the viewport sits inside
  // its frame. At least kSplitterMargin pixels stay free on either side.
  const int offset = viewport()->x();
  const int lowest = kSplitterMargin;
  const int highest = std::max(lowest, width() - 1 - kSplitterMargin);
  return std::clamp(viewportX + offset, lowest, highest) - offset;
}

void CPropertyList::MoveDragLine(int viewportX) {
  const int x = ConfineDragX(viewportX);
  const int height = dragBottom_ - dragTop_;
  viewport()->update(QRect(dragX_, dragTop_, 1, height));
  dragX_ = x;
  viewport()->update(QRect(dragX_, dragTop_, 1, height));
}

void CPropertyList::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::LeftButton && NearSplitter(at.x())) {
    EndEdit();
    dragging_ = true;
    viewport()->setCursor(Qt::SizeHorCursor);
    dragTop_ = 0;
    dragBottom_ = viewport()->height();
    dragX_ = ConfineDragX(at.x());
    MoveDragLine(at.x());
    event->accept();
    return;
  }
  QListWidgetItem* pressed = itemAt(at);
  const bool wasSelected = pressed != nullptr && pressed->isSelected();
  QListWidget::mousePressEvent(event);
  // A click on the row being edited (its name cell) gives the control back
  // the focus; on a selected row without a control it shows one.
  if (event->button() == Qt::LeftButton && wasSelected && pressed->isSelected()) {
    if (control_ != nullptr) {
      control_->setFocus(Qt::MouseFocusReason);
    } else {
      ShowControl(row(pressed));
    }
  }
}

void CPropertyList::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && NearSplitter(event->position().toPoint().x())) {
    mousePressEvent(event);
    return;
  }
  QListWidget::mouseDoubleClickEvent(event);
}

void CPropertyList::mouseMoveEvent(QMouseEvent* event) {
  const int x = event->position().toPoint().x();
  if (dragging_) {
    MoveDragLine(x);
    event->accept();
    return;
  }
  if (NearSplitter(x)) {
    viewport()->setCursor(Qt::SizeHorCursor);
  } else {
    viewport()->unsetCursor();
  }
  QListWidget::mouseMoveEvent(event);
}

void CPropertyList::mouseReleaseEvent(QMouseEvent* event) {
  if (dragging_ && event->button() == Qt::LeftButton) {
    dragging_ = false;
    splitter_ = ConfineDragX(event->position().toPoint().x());
    dragX_ = splitter_;
    viewport()->update();
    event->accept();
    return;
  }
  QListWidget::mouseReleaseEvent(event);
}

void CPropertyList::paintEvent(QPaintEvent* event) {
  QListWidget::paintEvent(event);
  if (!dragging_) return;
  // The drag line inverts what lies under it.
  QPainter painter(viewport());
  painter.setCompositionMode(QPainter::CompositionMode_Difference);
  painter.setPen(Qt::white);
  painter.drawLine(dragX_, dragTop_, dragX_, dragBottom_ - 1);
}

void CPropertyList::wheelEvent(QWheelEvent* event) {
  EndEdit();
  QListWidget::wheelEvent(event);
  viewport()->update();
}

void CPropertyList::resizeEvent(QResizeEvent* event) {
  QListWidget::resizeEvent(event);
  // Rows follow the list's width; the control follows its row.
  if (control_ != nullptr && controlRow_ != nullptr) {
    control_->setGeometry(ControlRect(controlRow_->kind, ValueCell(controlIndex_)));
  }
}

}  // namespace sondrel
