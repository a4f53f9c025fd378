#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "controls/spin/NumSpinCore.h"

class QTimer;
class QToolButton;

namespace ruz {

class Clock;

// Self-painted number entry with two arrow buttons. It shows Value in a
// number base with fixed decimals and edits it digit by digit: a digit
// cursor marks one place, the arrows, arrow keys and the wheel add or
// subtract that place's value, typed digits overwrite the digit under it.
// GUI thread only.
class TNumSpinEdit : public QWidget {
  Q_OBJECT

 public:
  enum class TBorderStyle { bsNone, bsSingle };

  // clock times the buttons' auto-repeat; tests pass a fake one.
  explicit TNumSpinEdit(QWidget* parent = nullptr, Clock* clock = nullptr);
  ~TNumSpinEdit() override;

  // A value outside the range is clamped. A value that cannot be shown
  // (NaN, infinite, too many digits) raises and leaves Value as it was.
  double Value() const { return core_.Value(); }
  void SetValue(double v);
  // Round(Value); writing sets Value to the integer.
  std::int64_t AsInteger() const { return core_.AsInteger(); }
  void SetAsInteger(std::int32_t v);

  // No clamping while both are equal.
  double MinValue() const { return core_.MinValue(); }
  void SetMinValue(double v);
  double MaxValue() const { return core_.MaxValue(); }
  void SetMaxValue(double v);
  // The step: the place value of the digit under the cursor.
  double Increment() const { return core_.Increment(); }
  void SetIncrement(double v);
  // 0..18 digits after the decimal separator.
  int Decimals() const { return core_.Decimals(); }
  void SetDecimals(int d);
  // 2..20.
  int Base() const { return core_.Base(); }
  void SetBase(int b);
  // '\0' means no grouping.
  char ThousandSeparator() const { return core_.ThousandSeparator(); }
  void SetThousandSeparator(char c);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool on);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle style);
  bool EditorEnabled() const { return core_.EditorEnabled(); }
  void SetEditorEnabled(bool on) { core_.SetEditorEnabled(on); }
  // On: OnChange at every step; off: once when stepping ends.
  bool TrackSpin() const { return core_.TrackSpin(); }
  void SetTrackSpin(bool on) { core_.SetTrackSpin(on); }

  // The digit position under the cursor: 0 the units, 1 the next place to
  // the left, -1 the first decimal.
  int DigitPos() const { return core_.DigitPos(); }
  // The text as shown: the grouped value, placeholders as '\x01'.
  const std::string& DisplayText() const { return core_.Text(); }

  // Value changed.
  std::function<void(TNumSpinEdit& sender)> OnChange;
  // The digit cursor (and so Increment) moved.
  std::function<void(TNumSpinEdit& sender)> OnSetIncrement;
  // Shows an error met while handling input (a typed digit that makes no
  // valid number); unset, a message box shows it.
  std::function<void(TNumSpinEdit& sender, const std::string& message)> OnError;

  QToolButton* UpButton() const { return up_; }
  QToolButton* DownButton() const { return down_; }

  QSize sizeHint() const override;

 protected:
  // Fires OnChange.
  virtual void Change();

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void Guard(const std::function<void()>& fn);
  void MeasureFont();
  void LayOutButtons();
  void ApplyAutoSize();
  void ButtonPressed(TSpinDirection dir);
  void ButtonReleased();
  void TimerFired();
  void Relayout();
  QRect TextArea() const;

  TNumSpinCore core_;
  std::unique_ptr<TSpinRepeat> repeat_;
  QToolButton* up_ = nullptr;
  QToolButton* down_ = nullptr;
  QTimer* timer_ = nullptr;
  bool autoSize_ = true;
  TBorderStyle borderStyle_ = TBorderStyle::bsSingle;
};

}  // namespace ruz
