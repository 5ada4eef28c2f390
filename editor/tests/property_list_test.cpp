// The property list on the offscreen platform: row drawing, the in-place
// controls and what they commit, Tab between enabled rows and out of the
// list, the splitter drag, and the edit ending on scrolls and selections.
#include "editor/property_list.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/window_message.h"
#include "platform/window_service.h"

namespace sondrel {
namespace {

// The editor frame as the list's parent: it records the window messages it
// gets and may act on them while the list waits.
class RecordingParent : public QWidget {
 public:
  struct Received {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  std::vector<Received> received;
  std::function<void()> onMessage;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == kWindowMessageEvent) {
      auto* message = static_cast<WindowMessageEvent*>(event);
      received.push_back({message->Message(), message->WParam(), message->LParam()});
      if (onMessage) onMessage();
      return true;
    }
    return QWidget::event(event);
  }
};

struct NewRow {
  const char* name;
  const char* value;
  int32_t kind;
  const char* choices;
  int32_t enabled;
};

// A parent window holding the list between two other focusable windows, and
// the rows with the texts they point to (kept by address, as the editor does).
class PropertyListTest : public ::testing::Test {
 protected:
  static constexpr int kListWidth = 300;
  static constexpr int kListHeight = 200;

  PropertyListTest() : list(&parent), previous(&parent), next(&parent) {
    parent.resize(kListWidth + 20, kListHeight + 80);
    previous.setGeometry(10, 5, 100, 25);
    list.setGeometry(10, 40, kListWidth, kListHeight);
    next.setGeometry(10, kListHeight + 45, 100, 25);
    parent.show();
    QApplication::setActiveWindow(&parent);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&parent));
  }

  int32_t Add(const NewRow& added) {
    values.emplace_back(added.value);
    PropertyRow& row = rows.emplace_back();
    row.name = added.name;
    row.value = &values.back();
    row.kind = added.kind;
    row.choices = added.choices;
    row.enabled = added.enabled;
    return list.AddPropItem(&row);
  }

  void AddAll(const std::vector<NewRow>& added) {
    for (const NewRow& row : added) Add(row);
  }

  // The widget that has the keyboard focus, or the control holding it.
  static QWidget* Focus() { return QApplication::focusWidget(); }
  bool ControlHasFocus() const {
    QWidget* control = list.InPlaceControl();
    QWidget* focus = Focus();
    return control != nullptr && focus != nullptr &&
           (focus == control || control->isAncestorOf(focus));
  }

  // The viewport as drawn once the rows are laid out (which the event loop
  // would otherwise do later).
  QImage Render() {
    list.doItemsLayout();
    return list.viewport()->grab().toImage();
  }

  void ClickRow(int32_t index) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.NameCell(index).center());
  }

  RecordingParent parent;
  CPropertyList list;
  QLineEdit previous;
  QLineEdit next;
  std::deque<std::string> values;
  std::deque<PropertyRow> rows;
};

// ---------------------------------------------------------------------------
// Drawing

// The leftmost and rightmost columns in `cell` holding text ink: pixels
// nearer the text colour than the background (the glyphs are antialiased).
std::pair<int, int> InkSpan(const QImage& image, const QRect& cell, QColor ink, QColor paper) {
  const int threshold = (qGray(ink.rgb()) + qGray(paper.rgb())) / 2;
  const bool darkInk = qGray(ink.rgb()) < qGray(paper.rgb());
  int left = std::numeric_limits<int>::max();
  int right = -1;
  // Rows clear of the cell's lower edge lines.
  for (int y = cell.top(); y <= cell.bottom() - 2; ++y) {
    for (int x = cell.left(); x <= cell.right(); ++x) {
      const int gray = qGray(image.pixel(x, y));
      if (darkInk ? gray >= threshold : gray <= threshold) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  return {left, right};
}

TEST_F(PropertyListTest, AmpersandsInValuesAreDrawnLiterally) {
  // Each value beside a reference without one "&": drawn literally, the two
  // differ by the width of an "&"; taken as a mnemonic, they would not.
  const std::vector<std::pair<const char*, const char*>> pairs = {
      {"A&B", "AB"},
      {"&&", "&"},
      {"R&D&", "R&D"},
  };
  for (const auto& [value, reference] : pairs) {
    Add({"n", value, kRowText, "", 1});
    Add({"n", reference, kRowText, "", 1});
  }
  const QImage image = Render();
  const QColor ink = list.palette().color(QPalette::ButtonText);
  const QColor paper = list.palette().color(QPalette::Base);
  const int ampersand = QFontMetrics(list.font()).horizontalAdvance(QLatin1Char('&'));
  ASSERT_GT(ampersand, 3);
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(pairs[i].first);
    const auto [left, right] = InkSpan(image, list.ValueCell(2 * i), ink, paper);
    const auto [referenceLeft, referenceRight] =
        InkSpan(image, list.ValueCell(2 * i + 1), ink, paper);
    ASSERT_GE(right, 0);
    ASSERT_GE(referenceRight, 0);
    EXPECT_EQ(left, referenceLeft);
    EXPECT_NEAR((right - left) - (referenceRight - referenceLeft), ampersand, 2);
  }
}

TEST_F(PropertyListTest, DisabledRowsAreGreyedAndCellsSplitAtTheSplitter) {
  Add({"On", "1", kRowText, "", 1});
  Add({"Off", "2", kRowText, "", 0});
  EXPECT_EQ(list.Splitter(), CPropertyList::kInitialSplitter);
  EXPECT_EQ(list.NameCell(0).height(), CPropertyList::kRowHeight);
  EXPECT_EQ(list.NameCell(0).right(), CPropertyList::kInitialSplitter - 2);
  EXPECT_EQ(list.ValueCell(0).left(), CPropertyList::kInitialSplitter);
  EXPECT_EQ(list.ValueCell(0).right(), list.viewport()->width() - 1);
  EXPECT_EQ(list.NameCell(1).top(), CPropertyList::kRowHeight);

  const QImage image = Render();
  const QPoint blank(list.ValueCell(0).right() - 5, list.ValueCell(0).top() + 3);
  EXPECT_EQ(QColor(image.pixel(blank)), list.palette().color(QPalette::Base));
  EXPECT_EQ(QColor(image.pixel(blank + QPoint(0, CPropertyList::kRowHeight))),
            list.palette().color(QPalette::Button));
}

// ---------------------------------------------------------------------------
// Drop-downs

TEST_F(PropertyListTest, ChoicesWithOrWithoutTheLastSeparatorGiveTheSameItems) {
  const QStringList expected = {"Replace", "Blend (50 / 50)", "Add"};
  for (const char* choices : {"Replace|Blend (50 / 50)|Add|", "Replace|Blend (50 / 50)|Add"}) {
    for (int32_t kind : {kRowChoiceOrText, kRowChoiceOnly}) {
      SCOPED_TRACE(std::string(choices) + " kind " + std::to_string(kind));
      list.ResetContent();
      Add({"Output", "Add", kind, choices, 1});
      list.SelectRow(0);
      auto* combo = qobject_cast<QComboBox*>(list.InPlaceControl());
      ASSERT_NE(combo, nullptr);
      QStringList items;
      for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
      EXPECT_EQ(items, expected);
    }
  }
}

TEST_F(PropertyListTest, DropDownsSelectTheFirstMatchIgnoringCaseOrShowTheValue) {
  struct Case {
    int32_t kind;
    const char* choices;
    const char* value;
    int index;         // selected item, -1 none
    const char* text;  // what the box shows
  };
  const Case cases[] = {
      // An exact match and one in another case select the item.
      {kRowChoiceOrText, "Replace|Blend (50 / 50)|Add|", "Add", 2, "Add"},
      {kRowChoiceOrText, "Replace|Blend (50 / 50)|Add|", "bLEND (50 / 50)", 1, "Blend (50 / 50)"},
      // The first of two equal choices.
      {kRowChoiceOrText, "x|X|", "X", 0, "x"},
      // Not among the choices: typed text in kind 0, nothing shown in kind 3.
      {kRowChoiceOrText, "Replace|Add|", "Multiply & Add", -1, "Multiply & Add"},
      {kRowChoiceOrText, "Replace|Add|", "", -1, ""},
      {kRowChoiceOnly, "Replace|Add|", "REPLACE", 0, "Replace"},
      {kRowChoiceOnly, "Replace|Add|", "Multiply", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " in " + c.choices);
    list.ResetContent();
    Add({"Output", c.value, c.kind, c.choices, 1});
    list.SelectRow(0);
    auto* combo = qobject_cast<QComboBox*>(list.InPlaceControl());
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->objectName(), QString::number(CPropertyList::kComboId));
    EXPECT_EQ(combo->isEditable(), c.kind == kRowChoiceOrText);
    EXPECT_EQ(combo->currentIndex(), c.index);
    EXPECT_EQ(combo->currentText(), QString::fromUtf8(c.text));
    EXPECT_EQ(combo->geometry(), list.ValueCell(0));
    EXPECT_TRUE(ControlHasFocus());
    // Showing the control commits nothing.
    EXPECT_EQ(values.back(), c.value);
  }
}

TEST_F(PropertyListTest, DropDownsCommitTypedTextAndAcceptedSelections) {
  Add({"Output", "Add", kRowChoiceOrText, "Replace|Add|", 1});
  Add({"Mode", "Replace", kRowChoiceOnly, "Replace|Add|Blend|", 1});

  list.SelectRow(0);
  auto* combo = qobject_cast<QComboBox*>(list.InPlaceControl());
  ASSERT_NE(combo, nullptr);
  combo->lineEdit()->selectAll();
  QTest::keyClick(combo, Qt::Key_M);
  EXPECT_EQ(values[0], "m");
  QTest::keyClicks(combo, "ax");
  EXPECT_EQ(values[0], "max");
  QTest::keyClick(combo, Qt::Key_Down);  // an item chosen by key replaces the typed text
  EXPECT_EQ(values[0], combo->currentText().toStdString());
  EXPECT_EQ(combo->count(), 2);  // typed text never joins the items

  list.SelectRow(1);
  combo = qobject_cast<QComboBox*>(list.InPlaceControl());
  ASSERT_NE(combo, nullptr);
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(values[1], "Add");
  QTest::keyClick(combo, Qt::Key_Down);
  EXPECT_EQ(values[1], "Blend");
  // What was committed stays when the edit ends.
  EXPECT_EQ(list.EndEdit(), 1);
  EXPECT_EQ(list.EndEdit(), 0);
  EXPECT_EQ(values[1], "Blend");
}

// ---------------------------------------------------------------------------
// Edit boxes and buttons

TEST_F(PropertyListTest, EditBoxSelectsItsTextAndCommitsEveryChange) {
  int32_t first = 5;
  int32_t second = 6;
  Add({"Width", "120", kRowText, "", 1});
  rows.back().integerTarget1 = &first;
  rows.back().integerTarget2 = &second;
  list.SelectRow(0);
  auto* edit = qobject_cast<QLineEdit*>(list.InPlaceControl());
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->objectName(), QString::number(CPropertyList::kEditId));
  EXPECT_EQ(edit->selectedText(), "120");
  EXPECT_TRUE(ControlHasFocus());
  const QRect cell = list.ValueCell(0);
  EXPECT_EQ(edit->geometry(), QRect(cell.left(), cell.top(), cell.width(), cell.height() - 3));

  // Typing replaces the selection, one commit per key.
  QTest::keyClick(edit, Qt::Key_4);
  EXPECT_EQ(values[0], "4");
  EXPECT_EQ(first, 4);
  QTest::keyClick(edit, Qt::Key_2);
  EXPECT_EQ(values[0], "42");
  EXPECT_EQ(first, 42);
  EXPECT_EQ(second, 42);

  struct Case {
    const char* text;
    int32_t number;  // what the targets hold afterwards
  };
  const Case cases[] = {
      {"####", 42},  // "no number": the targets keep the last one
      {"-17", -17}, {" 8 px", 8}, {"3.9", 3},
      {"abc", 0},   {"####", 0},  {"99999999999", std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    edit->setText(c.text);
    EXPECT_EQ(values[0], c.text);
    EXPECT_EQ(first, c.number);
    EXPECT_EQ(second, c.number);
  }
}

TEST_F(PropertyListTest, ButtonSitsAtTheCellsRightEndAndTellsTheParent) {
  const uint32_t pressed = RegisterWindowMessage("CPropertyList button pressed");
  ASSERT_NE(pressed, 0u);
  Add({"Name", "a", kRowText, "", 1});
  const int32_t index = Add({"Equation", "on=1", kRowButton, "...", 1});
  std::vector<std::pair<int32_t, PropertyRow*>> signalled;
  QObject::connect(&list, &CPropertyList::ButtonPressed,
                   [&](int32_t at, PropertyRow* row) { signalled.emplace_back(at, row); });

  list.SelectRow(index);
  auto* button = qobject_cast<QPushButton*>(list.InPlaceControl());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->objectName(), QString::number(CPropertyList::kButtonId));
  EXPECT_EQ(button->text(), "...");
  const QRect cell = list.ValueCell(index);
  EXPECT_EQ(button->geometry(), QRect(cell.right() - CPropertyList::kButtonMinWidth + 1, cell.top(),
                                      CPropertyList::kButtonMinWidth, cell.height() - 3));

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(parent.received.size(), 1u);
  EXPECT_EQ(parent.received[0].message, pressed);
  EXPECT_EQ(parent.received[0].wParam, static_cast<uintptr_t>(index));
  EXPECT_EQ(parent.received[0].lParam, reinterpret_cast<intptr_t>(&rows[index]));
  ASSERT_EQ(signalled.size(), 1u);
  EXPECT_EQ(signalled[0].first, index);
  EXPECT_EQ(signalled[0].second, &rows[index]);
  EXPECT_EQ(list.InPlaceControl(), button);  // the button stays for another click

  // A value cell narrower than the button's width: the button fills it.
  list.resize(CPropertyList::kInitialSplitter + 20, kListHeight);
  list.SelectRow(index);
  button = qobject_cast<QPushButton*>(list.InPlaceControl());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->geometry().left(), list.ValueCell(index).left());
  EXPECT_EQ(button->geometry().right(), list.ValueCell(index).right());
  EXPECT_LT(button->width(), CPropertyList::kButtonMinWidth);
}

// A caption longer than the narrowest button widens the button to the
// left, so the whole caption shows; the cell still bounds it.
TEST_F(PropertyListTest, ButtonShowsItsWholeCaption) {
  const struct { const char* caption; } cases[] = {{"Edit..."}, {"Edit equations..."}};
  for (const auto& c : cases) {
    list.ResetContent();
    rows.clear();
    values.clear();
    const int32_t index = Add({"Equation", "on=1", kRowButton, c.caption, 1});
    list.SelectRow(index);
    auto* button = qobject_cast<QPushButton*>(list.InPlaceControl());
    ASSERT_NE(button, nullptr) << c.caption;
    const QRect cell = list.ValueCell(index);
    EXPECT_GT(button->width(), button->fontMetrics().horizontalAdvance(c.caption)) << c.caption;
    EXPECT_GT(button->width(), CPropertyList::kButtonMinWidth) << c.caption;
    EXPECT_EQ(button->geometry().right(), cell.right()) << c.caption;
    EXPECT_GE(button->geometry().left(), cell.left()) << c.caption;
  }
}

TEST_F(PropertyListTest, ParentMayRebuildTheRowsWhileHandlingTheButton) {
  // The editor answers a button by a dialog and fresh rows: the list must
  // survive losing its button inside the button's own click.
  const int32_t index = Add({"Equation", "on=1", kRowButton, "...", 1});
  parent.onMessage = [&] {
    list.ResetContent();
    Add({"Fresh", "x", kRowText, "", 1});
    list.SelectRow(0);
  };
  list.SelectRow(index);
  QPointer<QWidget> button = list.InPlaceControl();
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(parent.received.size(), 1u);
  EXPECT_EQ(list.RowCount(), 1);
  EXPECT_NE(qobject_cast<QLineEdit*>(list.InPlaceControl()), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(button.isNull());
}

// ---------------------------------------------------------------------------
// Moving the edit: Tab, clicks, disabled rows

TEST_F(PropertyListTest, TabMovesToTheNextEnabledRowAndHandsOffOnWrapping) {
  // Rows 1 and 4 are disabled; the ones in between have each kind of
  // focusable control.
  AddAll({{"Text", "t", kRowText, "", 1},
          {"Off", "o", kRowText, "", 0},
          {"Either", "a", kRowChoiceOrText, "a|b|", 1},
          {"Only", "b", kRowChoiceOnly, "a|b|", 1},
          {"Off", "o", kRowText, "", 0}});
  enum Window { kNone, kPrevious, kNext };
  struct Case {
    int32_t from;
    bool back;         // Shift+Tab
    bool withWindows;  // next and previous windows set
    int32_t row;       // the row edited afterwards, -1 none
    Window focus;      // the window that takes the focus when no row is edited
  };
  const Case cases[] = {
      // Forward, skipping the disabled row, and backward.
      {0, false, false, 2, kNone},
      {2, false, true, 3, kNone},
      {2, true, true, 0, kNone},
      // Wrapping without windows: round to the first or last enabled row.
      {3, false, false, 0, kNone},
      {0, true, false, 3, kNone},
      // Wrapping with windows: the focus leaves the list.
      {3, false, true, -1, kNext},
      {0, true, true, -1, kPrevious},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.from << (c.back ? " back" : "")
                                      << (c.withWindows ? " with windows" : ""));
    list.SetNextWindow(c.withWindows ? &next : nullptr);
    list.SetPreviousWindow(c.withWindows ? &previous : nullptr);
    list.SelectRow(c.from);
    ASSERT_TRUE(ControlHasFocus());
    QTest::keyClick(Focus(), c.back ? Qt::Key_Backtab : Qt::Key_Tab,
                    c.back ? Qt::ShiftModifier : Qt::NoModifier);
    if (c.row >= 0) {
      EXPECT_EQ(list.currentRow(), c.row);
      EXPECT_TRUE(ControlHasFocus());
    } else {
      EXPECT_EQ(list.InPlaceControl(), nullptr);
      EXPECT_EQ(Focus(), c.focus == kNext ? &next : &previous);
      EXPECT_EQ(list.currentRow(), c.from);
    }
  }
}

TEST_F(PropertyListTest, TabWithNoEnabledRowOnlyEndsTheEdit) {
  Add({"A", "a", kRowText, "", 0});
  Add({"B", "b", kRowText, "", 1});
  list.SelectRow(1);
  ASSERT_NE(list.InPlaceControl(), nullptr);
  rows[1].enabled = 0;  // the owner disables the row being edited
  QTest::keyClick(Focus(), Qt::Key_Tab);
  EXPECT_EQ(list.InPlaceControl(), nullptr);
  EXPECT_EQ(list.currentRow(), 1);
  EXPECT_EQ(Focus(), &list);
}

TEST_F(PropertyListTest, ClicksMoveTheEditAndDisabledRowsGetNoControl) {
  AddAll({{"A", "a", kRowText, "", 1},
          {"B", "b", kRowChoiceOrText, "b|c|", 1},
          {"Off", "o", kRowText, "", 0}});
  ClickRow(0);
  ASSERT_NE(qobject_cast<QLineEdit*>(list.InPlaceControl()), nullptr);
  EXPECT_TRUE(ControlHasFocus());

  ClickRow(1);
  auto* combo = qobject_cast<QComboBox*>(list.InPlaceControl());
  ASSERT_NE(combo, nullptr);
  EXPECT_TRUE(ControlHasFocus());
  // The focus moving into the drop-down's own edit field keeps it.
  combo->lineEdit()->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(list.InPlaceControl(), combo);

  // A disabled row: clicked or selected, the edit ends and none starts.
  ClickRow(2);
  EXPECT_EQ(list.currentRow(), 2);
  EXPECT_EQ(list.InPlaceControl(), nullptr);
  list.SelectRow(0);
  list.SelectRow(2);
  EXPECT_EQ(list.InPlaceControl(), nullptr);

  // A click on the name of the row being edited keeps its control and focus.
  ClickRow(0);
  QWidget* control = list.InPlaceControl();
  ASSERT_NE(control, nullptr);
  ClickRow(0);
  EXPECT_EQ(list.InPlaceControl(), control);
  EXPECT_TRUE(ControlHasFocus());

  list.ResetContent();
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_EQ(list.InPlaceControl(), nullptr);
}

TEST_F(PropertyListTest, DropDownLosingTheFocusToNothingLeavesItWithTheList) {
  Add({"Output", "Add", kRowChoiceOrText, "Replace|Add|", 1});
  list.SelectRow(0);
  QWidget* combo = list.InPlaceControl();
  ASSERT_TRUE(ControlHasFocus());
  Focus()->clearFocus();
  EXPECT_EQ(Focus(), &list);
  EXPECT_EQ(list.InPlaceControl(), combo);

  // Focus taken by another window stays there.
  combo->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(ControlHasFocus());
  next.setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(Focus(), &next);
}

// ---------------------------------------------------------------------------
// Splitter

TEST_F(PropertyListTest, SplitterDragStaysTenPixelsInsideTheList) {
  Add({"A", "a", kRowText, "", 1});
  const int offset = list.viewport()->x();  // the viewport inside the list's frame
  const int lowest = CPropertyList::kSplitterMargin - offset;
  const int highest = kListWidth - 1 - CPropertyList::kSplitterMargin - offset;
  struct Case {
    int grab;     // press, relative to the splitter
    int release;  // viewport x
    int splitter;
  };
  const Case cases[] = {
      {0, 150, 150},
      {CPropertyList::kSplitterGrab, 40, 40},
      {-CPropertyList::kSplitterGrab, 100, 100},
      {3, -60, lowest},
      {-2, lowest - 1, lowest},
      {0, kListWidth + 60, highest},
      {0, highest + 1, highest},
  };
  QWidget* viewport = list.viewport();
  const int y = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "grab " << c.grab << " release " << c.release);
    list.SelectRow(0);
    ASSERT_NE(list.InPlaceControl(), nullptr);
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(list.Splitter() + c.grab, y));
    EXPECT_TRUE(list.Dragging());
    EXPECT_EQ(list.InPlaceControl(), nullptr);  // the drag ends the edit
    EXPECT_EQ(viewport->cursor().shape(), Qt::SizeHorCursor);
    QMouseEvent move(QEvent::MouseMove, QPointF(c.release, y),
                     viewport->mapToGlobal(QPointF(c.release, y)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    EXPECT_EQ(list.DragX(), c.splitter);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(c.release, y));
    EXPECT_FALSE(list.Dragging());
    EXPECT_EQ(list.Splitter(), c.splitter);
    EXPECT_EQ(list.ValueCell(0).left(), c.splitter);
  }

  // Hovering shows the size cursor within reach of the splitter only.
  const auto hover = [&](int x) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), viewport->mapToGlobal(QPointF(x, y)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    return viewport->cursor().shape();
  };
  EXPECT_EQ(hover(list.Splitter() + CPropertyList::kSplitterGrab + 1), Qt::ArrowCursor);
  EXPECT_EQ(hover(list.Splitter() - CPropertyList::kSplitterGrab), Qt::SizeHorCursor);
  EXPECT_EQ(hover(list.Splitter() - CPropertyList::kSplitterGrab - 1), Qt::ArrowCursor);

  // Just out of reach, a press selects instead of dragging.
  list.EndEdit();
  QTest::mouseClick(viewport, Qt::LeftButton, {},
                    QPoint(list.Splitter() + CPropertyList::kSplitterGrab + 1, y));
  EXPECT_FALSE(list.Dragging());
  EXPECT_NE(list.InPlaceControl(), nullptr);
}

TEST_F(PropertyListTest, DragLineInvertsWhatLiesUnderIt) {
  Add({"A", "a", kRowText, "", 1});
  QWidget* viewport = list.viewport();
  const QPoint below(150, kListHeight - 20);  // under the last row
  const QRgb before = Render().pixel(below);
  QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(list.Splitter(), 5));
  QMouseEvent move(QEvent::MouseMove, QPointF(below), viewport->mapToGlobal(QPointF(below)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  const QImage during = Render();
  EXPECT_EQ(during.pixel(below) & 0xFFFFFF, ~before & 0xFFFFFF);
  EXPECT_EQ(during.pixel(below + QPoint(1, 0)), before);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, below);
  EXPECT_EQ(Render().pixel(below), before);
}

// ---------------------------------------------------------------------------
// Scrolling

TEST_F(PropertyListTest, ScrollingEndsTheEdit) {
  for (int i = 0; i < 30; ++i) Add({"Row", "v", kRowText, "", 1});
  struct Case {
    const char* how;
    std::function<void(CPropertyList&)> scroll;
  };
  const Case cases[] = {
      {"vertical bar",
       [](CPropertyList& l) {
         l.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
       }},
      {"vertical bar at its end",
       [](CPropertyList& l) {
         l.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
       }},
      {"horizontal bar",
       [](CPropertyList& l) {
         l.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
       }},
      {"wheel",
       [](CPropertyList& l) {
         const QPointF at(50, 50);
         QWheelEvent wheel(at, l.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                           Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
         QApplication::sendEvent(l.viewport(), &wheel);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    list.verticalScrollBar()->setValue(0);
    list.SelectRow(1);
    ASSERT_NE(list.InPlaceControl(), nullptr);
    c.scroll(list);
    EXPECT_EQ(list.InPlaceControl(), nullptr);
  }
}

TEST_F(PropertyListTest, ControlFollowsItsRowWhenTheListScrollsToShowIt) {
  for (int i = 0; i < 30; ++i) Add({"Row", "v", kRowText, "", 1});
  list.SelectRow(25);  // below the visible rows: the list scrolls to it
  EXPECT_GT(list.verticalScrollBar()->value(), 0);
  QWidget* control = list.InPlaceControl();
  ASSERT_NE(control, nullptr);
  const QRect cell = list.ValueCell(25);
  EXPECT_TRUE(list.viewport()->rect().contains(cell));
  EXPECT_EQ(control->geometry(), QRect(cell.left(), cell.top(), cell.width(), cell.height() - 3));

  // A narrower list narrows the control with its cell.
  list.resize(kListWidth - 60, kListHeight);
  EXPECT_EQ(list.InPlaceControl(), control);
  EXPECT_EQ(control->geometry().right(), list.ValueCell(25).right());
}

}  // namespace
}  // namespace sondrel
