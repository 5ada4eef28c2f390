// CPropertyList: the editor's two-column property grid. One row per property,
// the name on the left and the value on the right of a splitter the user can
// drag, and one in-place control at a time (drop-down, edit box or button)
// over the value cell of the selected row. It edits texts its owner holds;
// the owner decides when edited values are used.
#pragma once

#include <QFont>
#include <QListWidget>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <string>

class QPainter;

namespace sondrel {

// How a row edits its value.
enum PropertyRowKind : int32_t {
  kRowChoiceOrText = 0,  // editable drop-down of the choices
  kRowText = 1,          // one-line edit box
  kRowButton = 2,        // push button captioned with the choices text
  kRowChoiceOnly = 3,    // drop-down restricted to the choices
};

// One row. The owner allocates it, keeps it (and the texts it points to)
// alive while the list shows it, and frees it after ResetContent.
struct PropertyRow {
  std::string name;
  std::string* value = nullptr;  // the owner's text, shown and edited
  // Optional: receive the edit box's text as a decimal number on every
  // change, unless the text is "####".
  int32_t* integerTarget1 = nullptr;
  int32_t* integerTarget2 = nullptr;
  int32_t kind = kRowText;
  // Kinds 0 and 3: every choice followed by "|" (a missing last "|" is
  // supplied); kind 2: the button's caption.
  std::string choices;
  int32_t enabled = 1;
  // The in-place control's font, taken from the list's the first time.
  QFont font;
  bool hasFont = false;
};

// Rows are drawn in the list's font (the application's default unless the
// owner sets another); the controls of kinds 0, 1 and 3 take the row's.
class CPropertyList : public QListWidget {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 20;
  static constexpr int kInitialSplitter = 90;
  // The splitter is grabbed this close to it, in pixels.
  static constexpr int kSplitterGrab = 5;
  // While dragging, the cursor stays this far inside the list's edges.
  static constexpr int kSplitterMargin = 10;
  // A button row's button: at least this wide, wider when its caption
  // needs it (the caption shows whole), never wider than the value cell.
  static constexpr int kButtonMinWidth = 25;
  // Room beside a button's caption, in pixels on either side.
  static constexpr int kButtonCaptionPadding = 6;
  // Registered message names. Only the first travels (to the parent); the
  // focus watcher is an event filter here and needs no messages of its own.
  static constexpr char kButtonPressedMessage[] = "CPropertyList button pressed";
  static constexpr char kKillControlFocusMessage[] = "CPropertyList kill control focus";
  static constexpr char kSelectionChangedMessage[] = "CPropertyList selection changed";
  // Object names of the in-place controls (their control ids).
  static constexpr int kComboId = 712;
  static constexpr int kEditId = 713;
  static constexpr int kButtonId = 714;

  explicit CPropertyList(QWidget* parent = nullptr);
  ~CPropertyList() override;

  // Appends a row; its index.
  int32_t AddPropItem(PropertyRow* row);
  // Ends any edit and removes every row (the owner frees them).
  void ResetContent();
  // Removes the in-place control: 1 if there was one, else 0. What it held
  // was committed already.
  int32_t EndEdit();
  // Enables or disables the whole control.
  void Enable(bool enabled);

  // Windows that take the focus when Tab or Shift+Tab leaves the last or
  // first enabled row; null: the search wraps within the list.
  void SetNextWindow(QWidget* window) { nextWindow_ = window; }
  void SetPreviousWindow(QWidget* window) { previousWindow_ = window; }

  int32_t RowCount() const { return count(); }
  PropertyRow* RowAt(int32_t index) const;
  // Selects `index` and shows its in-place control, as a click does.
  void SelectRow(int32_t index);
  // The column border, in viewport (client) pixels.
  int32_t Splitter() const { return splitter_; }
  bool Dragging() const { return dragging_; }
  // The x of the line drawn while dragging, in viewport pixels.
  int32_t DragX() const { return dragX_; }
  // The in-place control over the selected row, or null.
  QWidget* InPlaceControl() const { return control_.data(); }
  // The row cells in viewport pixels (empty for an index without a row).
  QRect NameCell(int32_t index) const;
  QRect ValueCell(int32_t index) const;

 signals:
  // A kind-2 row's button was clicked (also sent to the parent as the
  // registered message, wParam the index, lParam the row).
  void ButtonPressed(int32_t index, sondrel::PropertyRow* row);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The in-place control's focus watcher: Tab and Shift+Tab move the edit
  // to another row; a drop-down that loses the focus to nothing hands it to
  // the list.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Draws one row into `rect` (viewport pixels); the item delegate calls it.
  void DrawRow(QPainter* painter, const QRect& rect, const PropertyRow& row) const;

 private:
  friend class PropertyRowDelegate;

  void OnSelectionChanged();
  // Ends any edit and shows the control over row `index` unless the row is
  // disabled; the control takes the focus.
  void ShowControl(int32_t index);
  // Where the control of `kind` sits over `cell`; a button's caption needs
  // `captionWidth` pixels.
  static QRect ControlRect(int32_t kind, const QRect& cell, int captionWidth = 0);
  // Tab (+1) or Shift+Tab (-1) from the row being edited.
  void SelectFromKeyboard(int direction);
  void CommitChoice(const QString& text);
  void CommitEditText(const QString& text);
  void PressButton();
  // A drag x confined to the list's window narrowed by the margin; both in
  // viewport pixels.
  int ConfineDragX(int viewportX) const;
  void MoveDragLine(int viewportX);
  bool NearSplitter(int viewportX) const;

  int splitter_ = kInitialSplitter;
  bool dragging_ = false;
  int dragX_ = 0;
  int dragTop_ = 0;
  int dragBottom_ = 0;
  QPointer<QWidget> control_;
  int controlIndex_ = -1;  // the row the control edits
  PropertyRow* controlRow_ = nullptr;
  // Above 0 while the control's own event or signal is being handled: an
  // edit that ends then leaves the control to be deleted later.
  int controlBusy_ = 0;
  QPointer<QWidget> nextWindow_;
  QPointer<QWidget> previousWindow_;
};

}  // namespace sondrel
