#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ruz {

class Clock;

// Number text in bases 2 to 20. decimalSeparator is the platform's.

// v with `decimals` fraction digits in `base`, rounded half to even; a
// negative v gets "-" even when it rounds to 0. Raises ERoundError when v is
// not finite or base^decimals * |v| does not fit 64 bits.
std::string FloatToStrBase(int decimals, int base, double v, char decimalSeparator = '.');
// Raises EConvertError "Not a valid number" on a second separator or a
// character that is no digit of the base. An empty text is 0.
double StrToFloatBase(std::string_view text, int base, char decimalSeparator = '.');
// '0'..'9' give 0..9, letters of either case 10..35; characters below '0'
// give negative values.
int DigitValue(char c);
// The highest digit place of |v| (at least 1), plus 1 for a sign.
int DigitCount(int base, double v);
// base^n by repeated multiplication (n >= 0) or division (n < 0) of 1.0.
double PowerOf(int base, int n);

// Shown for digit places left of the leading digit.
inline constexpr char kPlaceholder = '\x01';

enum class TSpinDirection { Up, Down };

// Text measurement in the control's font, in pixels.
struct TSpinMetrics {
  int zeroWidth = 8;    // width of "0"
  int zeroHeight = 16;  // height of "0"
  // Width of a text; placeholders are measured as "0" by the caller.
  std::function<int(std::string_view)> textWidth;
};

struct TSpinRect {
  int left = 0, top = 0, width = 0, height = 0;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
  bool operator==(const TSpinRect&) const = default;
};

// Everything of the spin edit that is no widget: the value and its range,
// the shown text, the digit cursor, stepping, typing and the geometry of
// text and buttons. Coordinates are relative to the client area.
class TNumSpinCore {
 public:
  TNumSpinCore();

  // Value changed (the control's Change).
  std::function<void()> OnChange;
  // The digit cursor, and with it Increment, moved.
  std::function<void()> OnSetIncrement;
  // Text or cursor changed and the control should repaint.
  std::function<void()> OnRepaint;

  double Value() const { return value_; }
  // Clamps to the range when MinValue <> MaxValue. Raises ERoundError, and
  // leaves everything as it was, for a value that cannot be shown.
  void SetValue(double v);
  std::int64_t AsInteger() const;
  void SetAsInteger(std::int32_t v) { SetValue(v); }

  double MinValue() const { return min_; }
  void SetMinValue(double v);
  double MaxValue() const { return max_; }
  void SetMaxValue(double v);
  double Increment() const { return increment_; }
  void SetIncrement(double v);
  int Decimals() const { return decimals_; }
  void SetDecimals(int d);
  int Base() const { return base_; }
  void SetBase(int b);
  char ThousandSeparator() const { return thousand_; }
  void SetThousandSeparator(char c);
  // The grouping character in use: '\0' for none.
  char GroupChar() const { return group_; }
  char DecimalSeparator() const { return decimalSeparator_; }
  void SetDecimalSeparator(char c);
  bool EditorEnabled() const { return editorEnabled_; }
  void SetEditorEnabled(bool on) { editorEnabled_ = on; }
  bool TrackSpin() const { return trackSpin_; }
  void SetTrackSpin(bool on) { trackSpin_ = on; }

  int DigitPos() const { return digitPos_; }
  void SetDigitPos(int p);
  const std::string& Text() const { return text_; }
  // 1-based index of the character under the cursor; may lie outside the
  // text when the cursor sits right of the last decimal.
  int CursorIndex() const { return cursorIndex_; }
  bool CursorInText() const {
    return cursorIndex_ >= 1 && cursorIndex_ <= static_cast<int>(text_.size());
  }

  // Stepping by the arrows: one step of Increment.
  void Step(TSpinDirection dir);
  bool Stepping() const { return stepping_; }
  void BeginStepping() { stepping_ = true; }
  // Fires the pending change once when TrackSpin is off.
  void EndStepping();
  // Signed wheel delta; 120 is one notch.
  void Wheel(int delta);

  // Cursor moves by the arrow keys and a click at x in the text area.
  void MoveLeft();
  void MoveRight();
  void ClickAt(int x);
  // A typed character: a digit of the base (a letter of either case beyond
  // 9) overwrites the digit under the cursor; anything else is ignored.
  void TypeChar(char c);
  // Zeroes every digit right of the cursor.
  void TruncateToDigit();

  // Geometry.
  void SetMetrics(TSpinMetrics metrics);
  const TSpinMetrics& Metrics() const { return metrics_; }
  void SetClientSize(int width, int height);
  const TSpinRect& UpButton() const { return up_; }
  const TSpinRect& DownButton() const { return down_; }
  int GlyphSize() const { return glyph_; }
  int TextLeft() const { return textLeft_; }
  int TextRight() const { return textRight_; }
  int TextTop() const { return textTop_; }
  const TSpinRect& CursorCell() const { return cursorCell_; }
  // The size AutoSize asks for: the height always, the width only while
  // MinValue <> MaxValue.
  struct Extent {
    int height = 0;
    std::optional<int> width;
  };
  Extent AutoSizeExtent() const;
  // Text with placeholders as "0", for measuring.
  std::string MeasurableText(std::string_view text) const;

 private:
  std::string Format(double v, int decimals, int base) const;
  void Reformat();
  void Layout();
  void Repaint();
  void FireChange();
  int GroupSize() const { return base_ == 10 ? 3 : 4; }
  int Width(std::string_view text) const;

  double value_ = 0;
  double min_ = 0;
  double max_ = 0;
  double increment_ = 1.0;
  int decimals_ = 2;
  int base_ = 10;
  char thousand_ = '\0';
  char group_ = '\0';
  char decimalSeparator_ = '.';
  bool editorEnabled_ = true;
  bool trackSpin_ = true;

  int digitPos_ = 0;
  std::string text_;
  int cursorIndex_ = 0;
  bool stepping_ = false;
  bool pending_ = false;
  std::int64_t wheel_ = 0;

  TSpinMetrics metrics_;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  TSpinRect up_, down_;
  int glyph_ = 4;
  int textLeft_ = 0;
  int textRight_ = 0;
  int textTop_ = 0;
  TSpinRect cursorCell_;
};

// Auto-repeat of a held arrow button: one step at the press, the next after
// the first-repeat delay, then one every repeat interval while still held.
struct TRepeatTiming {
  int firstDelayMs = 500;
  int intervalMs = 33;
};
// From the platform's key repeat rate (per second) and delay (ms); a rate
// of 0 or less keeps the interval of 33 ms.
TRepeatTiming RepeatTimingFrom(int delayMs, double ratePerSecond);

class TSpinRepeat {
 public:
  TSpinRepeat(Clock& clock, TRepeatTiming timing) : clock_(clock), timing_(timing) {}

  const TRepeatTiming& Timing() const { return timing_; }
  // The button went down: the caller steps once now.
  void Press(TSpinDirection dir);
  void Release() { held_.reset(); }
  std::optional<TSpinDirection> Held() const { return held_; }
  // The timer fired: the direction to step in when a step is due now.
  std::optional<TSpinDirection> Tick();
  // When the timer should fire next (0 when a step is due).
  std::int64_t MsUntilNext() const;

 private:
  Clock& clock_;
  TRepeatTiming timing_;
  std::optional<TSpinDirection> held_;
  std::int64_t due_ = 0;
};

}  // namespace ruz
