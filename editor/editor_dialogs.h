// The editor's two modal dialogs: the text editor, in which one property value
// (typically an equation) is edited in a large box, and the settings dialog,
// which sets the display's draw method, frame-rate text, script cycle period
// and the goal frame rate the player paces its refresh event by.
//
// Both are widgets: create, run and destroy them on the application's thread.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <string>

#include "host/display_settings.h"
#include "platform/player_protocol.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;

namespace sondrel {

class Expression;
class RAVevUdared;

class TextEditorDialog : public QDialog {
  Q_OBJECT

 public:
  // The box is laid out at this size, in dialog units of the dialog's font.
  static constexpr int kWidthUnits = 277;
  static constexpr int kHeightUnits = 157;
  static constexpr char kStatusOk[] = "OK";

  // `checkEquation`: show under the box whether the text compiles as an
  // equation ("OK", or the compiler's message), refreshed as it changes.
  TextEditorDialog(const std::string& caption, const std::string& text, bool checkEquation,
                   QWidget* parent = nullptr);
  ~TextEditorDialog() override;

  // The text as it was when "Save" closed the dialog; the opening text
  // otherwise.
  const std::string& Text() const { return text_; }
  // What the equation line shows now (empty when not checking).
  QString EquationStatus() const;
  QPlainTextEdit* Editor() const { return editor_; }
  QPushButton* SaveButton() const { return save_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  void Save();
  void CheckEquation();

  std::string text_;
  QPlainTextEdit* editor_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
  // Compiles the text for the equation line; one for the dialog's life, so
  // typing does not rebuild the tables or reseed the thread's generator.
  std::unique_ptr<Expression> expression_;
};

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidthUnits = 232;
  static constexpr int kHeightUnits = 135;

  static constexpr int32_t kTransitionStepMs = 500;

  // Goal frame rates in frames a second.
  static constexpr int32_t kMinFrameRate = 5;
  static constexpr int32_t kMaxFrameRate = 85;
  // Script cycle periods in whole seconds.
  static constexpr int32_t kMinCycleSeconds = 5;
  static constexpr int32_t kMaxCycleSeconds = 60;

  // Works on `control`, which must outlive the dialog; when null, on the live
  // control (RAVevUdared::Live()) as it is at opening and at each Apply, so a
  // control destroyed meanwhile is never touched. Without a control at
  // opening the draw method, cycle slider and show-fps box show the stored
  // settings, disabled, and Apply only stores the goal frame rate and tells
  // the player.
  explicit SettingsDialog(RAVevUdared* control = nullptr, QWidget* parent = nullptr);

  // Button 3; OK is Apply and then accept(). Cancel applies nothing.
  void Apply();

  QComboBox* DrawMethod() const { return drawMethod_; }
  QSlider* FrameRate() const { return frameRate_; }
  QSlider* ScriptCycle() const { return scriptCycle_; }
  QCheckBox* ShowFps() const { return showFps_; }
  QCheckBox* AutoQuality() const { return autoQuality_; }
  QCheckBox* SmoothScaling() const { return smoothScaling_; }
  // The transition time in steps of half a second from 0 (a cut) to 3 s, and
  // its style (cross-fade, wipe, zoom, one of them at random).
  QComboBox* TransitionTime() const { return transitionTime_; }
  QComboBox* TransitionStyle() const { return transitionStyle_; }
  QLabel* FrameRateLabel() const { return frameRateLabel_; }
  QLabel* ScriptCycleLabel() const { return scriptCycleLabel_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }
  QPushButton* ApplyButton() const { return apply_; }

 private:
  // The control to read or apply to; null when there is none.
  RAVevUdared* Control() const;
  // The goal frame rate read from the registry as the slider starts.
  static int32_t ReadFrameRate();
  void BuildWidgets();
  void BuildLayout();
  // The widgets take the control's values, or without one the stored
  // settings, disabled.
  void ShowOpeningValues();
  void ShowStoredValues();
  void SelectTransition(int32_t ms, int32_t style);
  void UpdateLabels();

  RAVevUdared* control_;  // null: the live one
  // There was a control at opening, so the widgets hold its values.
  bool hasControl_ = false;
  QComboBox* drawMethod_ = nullptr;
  QSlider* frameRate_ = nullptr;
  QSlider* scriptCycle_ = nullptr;
  QCheckBox* showFps_ = nullptr;
  QCheckBox* autoQuality_ = nullptr;
  QCheckBox* smoothScaling_ = nullptr;
  QComboBox* transitionTime_ = nullptr;
  QComboBox* transitionStyle_ = nullptr;
  QLabel* frameRateLabel_ = nullptr;
  QLabel* scriptCycleLabel_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* apply_ = nullptr;
};

// The goal frame rate for a stored "SA_RefreshSleep" in milliseconds: 1000
// divided by it, rounded down (the slider clamps it to its range); a stored 0
// stands for the fastest refresh, kMaxFrameRate.
int32_t FrameRateForRefreshSleep(uint32_t refreshSleepMs);
// The "SA_RefreshSleep" stored for a goal frame rate: 1000 divided by it,
// rounded down; 0 for a rate that is not positive.
uint32_t RefreshSleepForFrameRate(int32_t framesPerSecond);

}  // namespace sondrel
