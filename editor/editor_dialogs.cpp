/*
 * Builds the editor's two dialogs. The text editor shows a string for editing and copies it back
 * only on Save; when asked to check an equation, it compiles the text with the engine's expression
 * compiler after every change and shows the result under the editor. The settings dialog fills its
 * widgets from a given control, else the live one, else from stored display settings, in which
 * case all but the frame rate are disabled. Apply pushes the values to that control, stores the
 * refresh interval in the player's key and tells the player to read it again. Both dialogs size
 * themselves in font-relative dialog units.
 */
#include "editor/editor_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

#include "expr/expression.h"
#include "host/display_settings.h"
#include "host/ravevudared.h"
#include "host/transition.h"
#include "platform/registry.h"
#include "platform/window_service.h"

namespace sondrel {
namespace {

// Buttons are this many dialog units wide, as in the dialogs' templates.
constexpr int kButtonWidthUnits = 50;
// Converts the script cycle between seconds on the slider and milliseconds on the control, and
// frame rates to and from refresh intervals.
constexpr int32_t kMillisecondsPerSecond = 1000;

// `units` horizontal and vertical dialog units of `widget`'s font in pixels: a
// horizontal unit is a quarter of the font's average letter width, a vertical
// one an eighth of its line height, so the dialogs keep their proportions in
// any font.
QSize DialogUnits(const QWidget& widget, QSize units) {
  const QFontMetrics metrics = widget.fontMetrics();
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Halving the average of all 52 letters, rounded, gives the per-letter width. If the letters
  // span 364 px: 364 / 26 = 14, (14 + 1) / 2 = 7 px, so 50 units are 50 * 7 / 4 = 87 px; a 16 px
  // line height makes 8 vertical units 16 px.
  const int averageWidth = (metrics.horizontalAdvance(kLetters) / 26 + 1) / 2;
  return QSize(units.width() * averageWidth / 4, units.height() * metrics.height() / 8);
}

// The template's size, or what the layout needs when that is more.
void ResizeToTemplate(QDialog& dialog, QSize units) {
  // expandedTo takes the larger of each dimension on its own, so either the template's width or
  // its height can give way to the layout.
  dialog.resize(DialogUnits(dialog, units).expandedTo(dialog.sizeHint()));
}

QPushButton* MakeButton(QDialog& dialog, const char* text) {
  auto* button = new QPushButton(QString::fromUtf8(text), &dialog);
  // Only a minimum: a longer caption can still widen the button.
  button->setMinimumWidth(DialogUnits(dialog, QSize(kButtonWidthUnits, 0)).width());
  return button;
}

// A row of buttons at the right, in the order given.
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  // The stretch comes before the buttons, so it takes the free space on the left.
  row->addStretch(1);
  for (QPushButton* button : buttons) row->addWidget(button);
  return row;
}

// What the equation line says about a text that does not compile.
QString CompileErrorText(const CompileError& error) {
  const QString reason = QString::fromStdString(error.reason);
  // A column of zero or less gives no position in the message.
  if (error.column <= 0) return QStringLiteral("Does not compile: %1").arg(reason);
  return QStringLiteral("Does not compile: %1 (at column %2)").arg(reason).arg(error.column);
}

}  // namespace

// ===== Text editor ============================================================

TextEditorDialog::TextEditorDialog(const std::string& caption, const std::string& text,
                                   bool checkEquation, QWidget* parent)
    : QDialog(parent), text_(text) {
  setWindowTitle(QString::fromStdString(caption));

  editor_ = new QPlainTextEdit(this);
  // Long equations scroll sideways rather than wrap, so a line on screen is a
  // line of the text.
  editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
  editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  editor_->setPlainText(QString::fromStdString(text));

  save_ = MakeButton(*this, "Save");
  cancel_ = MakeButton(*this, "Cancel");
  connect(save_, &QPushButton::clicked, this, &TextEditorDialog::Save);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(editor_, 1);
  // Only here are expression_ and status_ created; CheckEquation uses both without a check, so it
  // is connected only in this branch, and EquationStatus reads empty otherwise.
  if (checkEquation) {
    expression_ = std::make_unique<Expression>();
    status_ = new QLabel(this);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_);
    connect(editor_, &QPlainTextEdit::textChanged, this, &TextEditorDialog::CheckEquation);
    // Compiles the opening text once, so the status line is filled before the first edit.
    CheckEquation();
  }
  layout->addLayout(ButtonRow({save_, cancel_}));

  // Called after the layout is complete, so sizeHint counts every widget.
  ResizeToTemplate(*this, QSize(kWidthUnits, kHeightUnits));
  editor_->setFocus();
}

TextEditorDialog::~TextEditorDialog() = default;

QString TextEditorDialog::EquationStatus() const {
  return status_ != nullptr ? status_->text() : QString();
}

void TextEditorDialog::Save() {
  // text_ keeps the opening text unless Save runs; Cancel leaves it untouched.
  text_ = editor_->toPlainText().toStdString();
  accept();
}

void TextEditorDialog::CheckEquation() {
  // The engine's own compiler, so "OK" here means the layer will run it.
  expression_->Compile(editor_->toPlainText().toStdString());
  // The error text comes from the failed compile just run.
  status_->setText(expression_->IsCompiled() ? QString::fromUtf8(kStatusOk)
                                             : CompileErrorText(expression_->Error()));
}

// ===== Settings ===============================================================

SettingsDialog::SettingsDialog(RAVevUdared* control, QWidget* parent)
    : QDialog(parent), control_(control) {
  setWindowTitle(QStringLiteral("Visualization Settings"));
  // Widgets first, since the layout and the opening values use them.
  BuildWidgets();
  BuildLayout();
  ShowOpeningValues();
  // The sliders are connected only after the opening values are set, so this one explicit call
  // fills the labels for them.
  UpdateLabels();
  // Every change of position, a drag's included, comes through valueChanged.
  connect(frameRate_, &QSlider::valueChanged, this, &SettingsDialog::UpdateLabels);
  connect(scriptCycle_, &QSlider::valueChanged, this, &SettingsDialog::UpdateLabels);
  ResizeToTemplate(*this, QSize(kWidthUnits, kHeightUnits));
}

void SettingsDialog::BuildWidgets() {
  drawMethod_ = new QComboBox(this);
  drawMethod_->addItems({QStringLiteral("Standard"), QStringLiteral("DirectX")});

  frameRate_ = new QSlider(Qt::Horizontal, this);
  frameRate_->setRange(kMinFrameRate, kMaxFrameRate);
  frameRateLabel_ = new QLabel(this);
  scriptCycle_ = new QSlider(Qt::Horizontal, this);
  scriptCycle_->setRange(kMinCycleSeconds, kMaxCycleSeconds);
  scriptCycleLabel_ = new QLabel(this);
  // Wide enough for the longest value, so the sliders keep their length as
  // the numbers change.
  const QFontMetrics metrics = fontMetrics();
  // The widest of the two longest label texts sets both labels' width.
  const int valueWidth = std::max(metrics.horizontalAdvance(QStringLiteral("85 fps")),
                                  metrics.horizontalAdvance(QStringLiteral("60 sec")));
  for (QLabel* label : {frameRateLabel_, scriptCycleLabel_}) {
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(valueWidth);
  }

  showFps_ = new QCheckBox(QStringLiteral("Show FPS in visualization"), this);
  autoQuality_ = new QCheckBox(QStringLiteral("Lower the quality while frames are slow"), this);
  smoothScaling_ = new QCheckBox(QStringLiteral("Smooth Scaling"), this);
  smoothScaling_->setToolTip(
      QStringLiteral("Stretch frames rendered smaller than the window with bilinear filtering"));
  transitionTime_ = new QComboBox(this);
  // Item k holds k * kTransitionStepMs as its data, from zero up to the maximum; SelectTransition
  // relies on this index-to-time rule.
  for (int32_t ms = 0; ms <= Transition::kMaximumMs; ms += kTransitionStepMs) {
    transitionTime_->addItem(
        ms == 0 ? QStringLiteral("None (cut)") : QString::asprintf("%.1f s", ms / 1000.0), ms);
  }
  transitionStyle_ = new QComboBox(this);
  transitionStyle_->addItems({QStringLiteral("Cross-fade"), QStringLiteral("Wipe"),
                              QStringLiteral("Zoom"), QStringLiteral("Random")});

  ok_ = MakeButton(*this, "OK");
  cancel_ = MakeButton(*this, "Cancel");
  apply_ = MakeButton(*this, "Apply");
  // Enter in the dialog presses OK.
  ok_->setDefault(true);
  // OK stores the values first, then closes with acceptance.
  connect(ok_, &QPushButton::clicked, this, [this] {
    Apply();
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply_, &QPushButton::clicked, this, &SettingsDialog::Apply);
}

void SettingsDialog::BuildLayout() {
  // The slider's end marks, under its two ends.
  auto endMarks = [this](const char* low, const char* high) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QString::fromUtf8(low), this));
    row->addStretch(1);
    row->addWidget(new QLabel(QString::fromUtf8(high), this));
    return row;
  };
  // Column 0 holds captions, column 1 the controls, column 2 the slider values; rows that have no
  // value column span columns 1 and 2.
  auto* grid = new QGridLayout;
  int row = 0;
  grid->addWidget(new QLabel(QStringLiteral("Draw Method:"), this), row, 0);
  grid->addWidget(drawMethod_, row++, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Goal Framerate:"), this), row, 0);
  grid->addWidget(frameRate_, row, 1);
  grid->addWidget(frameRateLabel_, row++, 2);
  grid->addLayout(endMarks("5fps", "85fps"), row++, 1);
  grid->addWidget(new QLabel(QStringLiteral("Script Cycle:"), this), row, 0);
  grid->addWidget(scriptCycle_, row, 1);
  grid->addWidget(scriptCycleLabel_, row++, 2);
  grid->addLayout(endMarks("5s", "60s"), row++, 1);
  grid->addWidget(new QLabel(QStringLiteral("Other:"), this), row, 0);
  grid->addWidget(showFps_, row++, 1, 1, 2);
  grid->addWidget(autoQuality_, row++, 1, 1, 2);
  grid->addWidget(smoothScaling_, row++, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Transition:"), this), row, 0);
  auto* transitionRow = new QHBoxLayout;
  transitionRow->setContentsMargins(0, 0, 0, 0);
  transitionRow->addWidget(transitionTime_, 1);
  transitionRow->addWidget(transitionStyle_, 1);
  grid->addLayout(transitionRow, row++, 1, 1, 2);
  // Only the controls' column takes extra width.
  grid->setColumnStretch(1, 1);

  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch(1);
  layout->addWidget(rule);
  layout->addLayout(ButtonRow({ok_, cancel_, apply_}));
}

void SettingsDialog::ShowOpeningValues() {
  // Out-of-range numbers are held at the slider's ends.
  frameRate_->setValue(ReadFrameRate());
  // The control passed in wins; a null one falls back to whatever control is live now.
  RAVevUdared* target = control_ != nullptr ? control_ : RAVevUdared::Live();
  if (target == nullptr) {
    ShowStoredValues();
    return;
  }
  // Remembered so that Control() gives no target later when the widgets were filled from stored
  // values.
  hasControl_ = true;
  // Integer division truncates: 7500 ms shows as 7 s.
  scriptCycle_->setValue(target->GetScriptCycleMs() / kMillisecondsPerSecond);
  showFps_->setChecked(target->ShowFps() != 0);
  drawMethod_->setCurrentIndex(target->DrawMethod());
  autoQuality_->setChecked(target->AutoQualityOn() != 0);
  smoothScaling_->setChecked(target->SmoothScaling() != 0);
  SelectTransition(target->TransitionMs(), target->TransitionStyle());
}

void SettingsDialog::ShowStoredValues() {
  scriptCycle_->setValue(DisplaySettings::ReadNumber(DisplaySettings::kScriptCycleMs,
                                                     DisplaySettings::kDefaultScriptCycleMs) /
                         kMillisecondsPerSecond);
  showFps_->setChecked(DisplaySettings::ReadNumber(DisplaySettings::kShowFps,
                                                   DisplaySettings::kDefaultShowFps) != 0);
  drawMethod_->setCurrentIndex(DisplaySettings::ReadNumber(DisplaySettings::kDrawMethod,
                                                           DisplaySettings::kDefaultDrawMethod));
  autoQuality_->setChecked(DisplaySettings::ReadNumber(DisplaySettings::kAutoQuality,
                                                       DisplaySettings::kDefaultAutoQuality) != 0);
  smoothScaling_->setChecked(DisplaySettings::ReadNumber(DisplaySettings::kSmoothScaling,
                                                         DisplaySettings::kDefaultSmoothScaling) !=
                             0);
  SelectTransition(DisplaySettings::ReadNumber(DisplaySettings::kTransitionMs,
                                               DisplaySettings::kDefaultTransitionMs),
                   DisplaySettings::ReadNumber(DisplaySettings::kTransitionStyle,
                                               DisplaySettings::kDefaultTransitionStyle));
  // With no control to apply them to, these stay read-only; the frame rate slider is left enabled
  // because Apply stores it in the player's key without a control.
  for (QWidget* widget :
       std::initializer_list<QWidget*>{drawMethod_, scriptCycle_, showFps_, autoQuality_,
                                       smoothScaling_, transitionTime_, transitionStyle_}) {
    widget->setEnabled(false);
  }
}

void SettingsDialog::SelectTransition(int32_t ms, int32_t style) {
  // The nearest offered time; a stored time between steps is rounded.
  const int32_t clamped = std::clamp<int32_t>(ms, 0, Transition::kMaximumMs);
  // Adding half a step rounds to the nearest item; with a 500 ms step, 1300 ms gives (1300 + 250)
  // / 500 = 3, the 1.5 s item.
  transitionTime_->setCurrentIndex((clamped + kTransitionStepMs / 2) / kTransitionStepMs);
  // Style values outside the known range select the first or last style.
  transitionStyle_->setCurrentIndex(
      std::clamp<int32_t>(style, Transition::kCrossFade, Transition::kRandomStyle));
}

RAVevUdared* SettingsDialog::Control() const {
  // Without a control at opening the widgets hold no control's values.
  if (!hasControl_) return nullptr;
  // Resolved again at each call, so a live control that has gone since opening yields null and
  // Apply skips it.
  return control_ != nullptr ? control_ : RAVevUdared::Live();
}

int32_t SettingsDialog::ReadFrameRate() {
  // The stored interval is read as a number of milliseconds and turned into frames per second.
  return FrameRateForRefreshSleep(static_cast<uint32_t>(ReadRefreshSleepMs()));
}

void SettingsDialog::UpdateLabels() {
  frameRateLabel_->setText(QString::asprintf("%d fps", frameRate_->value()));
  scriptCycleLabel_->setText(QString::asprintf("%d sec", scriptCycle_->value()));
}

void SettingsDialog::Apply() {
  if (RAVevUdared* target = Control()) {
    target->SetDrawMethod(drawMethod_->currentIndex(), 0);
    target->SetScriptCycleMs(scriptCycle_->value() * kMillisecondsPerSecond, 0);
    target->SetShowFps(showFps_->isChecked() ? 1 : 0, 0);
    target->SetAutoQuality(autoQuality_->isChecked() ? 1 : 0, 0);
    target->SetSmoothScaling(smoothScaling_->isChecked() ? 1 : 0, 0);
    target->SetTransitionMs(transitionTime_->currentData().toInt(), 0);
    target->SetTransitionStyle(transitionStyle_->currentIndex(), 0);
  }
  // The player's key is the player's to make; without it nothing is stored.
  RegistryKey properties;
  if (properties.Open(HKEY_CURRENT_USER, kPropertiesKey) == ERROR_SUCCESS) {
    // For example 30 fps is stored as 1000 / 30 = 33 ms.
    properties.SetDword(kRefreshSleep, RefreshSleepForFrameRate(frameRate_->value()));
  }
  // The player reads the refresh interval again when told.
  PostWindowMessage(FindWindowByClass(kPlayerFrameClass),
                    RegisterWindowMessage(kPlayerCommandMessageName),
                    kPlayerCommandReadRefreshSleep, 0);
  // Done last, after all the setters above have taken effect.
  if (RAVevUdared* target = Control()) target->RecomputeRenderSize();
}

int32_t FrameRateForRefreshSleep(uint32_t refreshSleepMs) {
  // A zero interval is no pause at all: the fastest rate, never a division.
  if (refreshSleepMs == 0) return SettingsDialog::kMaxFrameRate;
  // Integer division does not round-trip exactly: 85 fps stores 11 ms, which reads back as 90 fps
  // and is held at the slider's end.
  return static_cast<int32_t>(uint32_t{kMillisecondsPerSecond} / refreshSleepMs);
}

uint32_t RefreshSleepForFrameRate(int32_t framesPerSecond) {
  // A zero or negative rate stores no pause, which FrameRateForRefreshSleep reads back as the
  // fastest rate.
  if (framesPerSecond <= 0) return 0;
  return static_cast<uint32_t>(kMillisecondsPerSecond / framesPerSecond);
}

}  // namespace sondrel
