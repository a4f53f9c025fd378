/*
 * Converts doubles to and from digit texts in bases 2 to 20 with a fixed count of decimals, and
 * keeps a numeric spin control's value, text, digit cursor and layout in step. Setters clamp their
 * input, format the new value first so that an unshowable value throws before any state changes,
 * then run Layout, which pads or trims the text and places the cursor cell, and then fire the
 * repaint and change callbacks. The increment is base raised to the cursor's place, so stepping,
 * typing, clicking and truncating all act on the digit under the cursor. TSpinRepeat turns a held
 * button into repeated steps timed from a clock.
 */
#include "controls/spin/NumSpinCore.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Clock.h"
#include "base/Exception.h"
#include "base/Rounding.h"

namespace ruz {

namespace {

constexpr int kMinBase = 2;
constexpr int kMaxBase = 20;
// With base 20 and 18 decimals the scale 20^18 (about 2.6e23) exceeds 64 bits, so FloatToStrBase
// throws rather than format.
constexpr int kMaxDecimals = 18;
// No text holds more than 64 integer digits (the scaled value is 64 bits):
// places further left only make placeholders.
constexpr int kMaxPlace = 64;

// Callers keep r below the base; 10 and up map to uppercase letters, e.g. 15 gives 'F'.
char DigitChar(unsigned r) {
  return r < 10 ? static_cast<char>('0' + r) : static_cast<char>('A' + r - 10);
}

// |a - b| relative to b; a zero b differs from every other value.
double RelDiff(double a, double b) {
  // Serves as a tolerance test for increments: RelDiff(0, 0) is 0 and RelDiff(1, 0) is infinite,
  // so any change from a zero increment counts.
  if (b == 0) return a == 0 ? 0.0 : std::numeric_limits<double>::infinity();
  return std::fabs(a - b) / std::fabs(b);
}

void RequireFinite(double v) {
  if (!std::isfinite(v)) throw ERoundError("Invalid floating point operation");
}

// Gives the bound its new value while check runs; a check that throws puts
// the old value back.
template <class Check>
void SetBoundChecked(double& bound, double v, Check check) {
  // Used by SetMinValue and SetMaxValue, whose check re-clamps the value against the new bound.
  const double old = bound;
  bound = v;
  try {
    check();
  } catch (...) {
    bound = old;
    throw;
  }
}

// Inserts the grouping character g into a plain number text: before every
// group of the integer part counted from the separator (never right after
// the sign) and after every group of the fraction.
std::string Group(const std::string& plain, char g, int size, char sep) {
  // With "-12345.6789", ',', size 3 and '.', the integer gets a mark where 3 digits remain and the
  // fraction after every third digit: "-12,345.678,9".
  const std::size_t sepPos = plain.find(sep);
  const std::string intPart = plain.substr(0, sepPos);
  const std::size_t signLen = !intPart.empty() && intPart[0] == '-' ? 1 : 0;
  std::string out = intPart.substr(0, signLen);
  const std::size_t digits = intPart.size() - signLen;
  for (std::size_t i = 0; i < digits; ++i) {
    if (i > 0 && (digits - i) % static_cast<std::size_t>(size) == 0) out += g;
    out += intPart[signLen + i];
  }
  if (sepPos != std::string::npos) {
    out += sep;
    const std::string frac = plain.substr(sepPos + 1);
    for (std::size_t i = 0; i < frac.size(); ++i) {
      if (i > 0 && i % static_cast<std::size_t>(size) == 0) out += g;
      out += frac[i];
    }
  }
  return out;
}

}  // namespace

// Negative n divides, e.g. PowerOf(16, -2) is 1/256.
double PowerOf(int base, int n) {
  double r = 1.0;
  for (int i = 0; i < n; ++i) r *= base;
  for (int i = 0; i > n; --i) r /= base;
  return r;
}

// |v| is scaled by base^decimals and rounded to an integer n, which splits into whole and fraction
// digits: decimals 2, base 10, v -3.456 gives n 346, whole 3, frac 46, so "-3.46".
std::string FloatToStrBase(int decimals, int base, double v, char decimalSeparator) {
  RequireFinite(v);
  const bool negative = v < 0;
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) {
    // Checked before multiplying so the scale never wraps.
    if (scale > std::numeric_limits<std::uint64_t>::max() / static_cast<unsigned>(base))
      throw ERoundError("Value out of range: " + std::to_string(v));
    scale *= static_cast<unsigned>(base);
  }
  const auto n = RoundHalfEven<std::uint64_t>(std::fabs(v) * static_cast<double>(scale));
  std::uint64_t whole = n / scale;
  std::uint64_t frac = n % scale;
  const auto b = static_cast<unsigned>(base);

  std::string digits;
  while (whole > 0) {
    digits.insert(digits.begin(), DigitChar(static_cast<unsigned>(whole % b)));
    whole /= b;
  }
  if (digits.empty()) digits = "0";
  if (negative) digits.insert(digits.begin(), '-');
  if (decimals >= 1) {
    // Filled from the right so the fraction keeps its leading zeros: frac 5 with 3 decimals gives
    // "005".
    std::string fraction(static_cast<std::size_t>(decimals), '0');
    for (int i = decimals - 1; i >= 0; --i) {
      fraction[static_cast<std::size_t>(i)] = DigitChar(static_cast<unsigned>(frac % b));
      frac /= b;
    }
    digits += decimalSeparator;
    digits += fraction;
  }
  return digits;
}

int DigitValue(char c) {
  const int code = static_cast<unsigned char>(c);
  if (code <= '9') return code - '0';
  if (code >= 'a' && code <= 'z') return code - 'a' + 10;
  return code - 'A' + 10;
}

// Integer digits accumulate as r * base + d, fraction digits with weights 1/base, 1/base², and so
// on; the sign is applied per digit. Base 16, "1.8" gives 1 + 8/16 = 1.5. A lone "-" is read as a
// digit and throws.
double StrToFloatBase(std::string_view text, int base, char decimalSeparator) {
  if (text.empty()) return 0;
  const bool negative = text.size() > 1 && text[0] == '-';
  double r = 0;
  double s = 1.0 / base;
  bool fraction = false;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == decimalSeparator) {
      if (fraction) throw EConvertError("Not a valid number");
      fraction = true;
      continue;
    }
    const int d = DigitValue(c);
    if (d < 0 || d >= base) throw EConvertError("Not a valid number");
    const double digit = negative ? -d : d;
    if (!fraction) {
      r = r * base + digit;
    } else {
      r += digit * s;
      s /= base;
    }
  }
  return r;
}

int DigitCount(int base, double v) {
  const double a = std::fabs(v);
  // Computes the floor of log base |v|, at least 1, plus one for a minus sign: base 10, 999 gives
  // 2 and 1000 gives 3.
  int n = a > 1 ? RoundHalfEven<int>(std::log(a) / std::log(static_cast<double>(base))) : 0;
  if (PowerOf(base, n) > a) --n;
  n = std::max(n, 1);
  if (v < 0) ++n;
  return n;
}

// ---------------------------------------------------------------------------

TNumSpinCore::TNumSpinCore() {
  // Until SetMetrics supplies a measure, every character is one zero-width wide.
  metrics_.textWidth = [this](std::string_view t) {
    return static_cast<int>(t.size()) * metrics_.zeroWidth;
  };
  text_ = Format(value_, decimals_, base_);
  Layout();
}

std::string TNumSpinCore::Format(double v, int decimals, int base) const {
  const std::string plain = FloatToStrBase(decimals, base, v, decimalSeparator_);
  // Groups are 3 digits in base 10 and 4 in other bases; an unshowable value throws ERoundError
  // here.
  return group_ ? Group(plain, group_, base == 10 ? 3 : 4, decimalSeparator_) : plain;
}

void TNumSpinCore::Reformat() {
  text_ = Format(value_, decimals_, base_);
  Layout();
  Repaint();
}

void TNumSpinCore::Repaint() {
  if (OnRepaint) OnRepaint();
}

void TNumSpinCore::FireChange() {
  if (OnChange) OnChange();
}

std::int64_t TNumSpinCore::AsInteger() const { return RoundHalfEven<std::int64_t>(value_); }

void TNumSpinCore::SetValue(double v) {
  RequireFinite(v);
  // Equal bounds mean no limit; with min 0 and max 10, 12 becomes 10.
  if (max_ != min_) {
    if (v < min_) v = min_;
    if (v > max_) v = max_;
  }
  if (v == value_) return;
  // Format first: a value that cannot be shown changes nothing.
  std::string text = Format(v, decimals_, base_);
  value_ = v;
  text_ = std::move(text);
  Layout();
  Repaint();
  // While stepping without trackSpin_, OnChange is held back until EndStepping.
  if (stepping_ && !trackSpin_) {
    pending_ = true;
  } else {
    pending_ = false;
    FireChange();
  }
}

void TNumSpinCore::SetMinValue(double v) {
  RequireFinite(v);
  if (v == min_) return;
  Format(v, decimals_, base_);  // the value may reach the bound: it must be showable
  // SetValue re-clamps the current value to the new bound; if it throws, the old bound returns.
  SetBoundChecked(min_, v, [this] { SetValue(value_); });
}

void TNumSpinCore::SetMaxValue(double v) {
  RequireFinite(v);
  if (v == max_) return;
  Format(v, decimals_, base_);  // the value may reach the bound: it must be showable
  SetBoundChecked(max_, v, [this] { SetValue(value_); });
}

void TNumSpinCore::SetDecimals(int d) {
  d = std::clamp(d, 0, kMaxDecimals);
  if (d == decimals_) return;
  // Formatted before anything is assigned, so a throw leaves decimals and text unchanged.
  std::string text = Format(value_, d, base_);
  decimals_ = d;
  text_ = std::move(text);
  Layout();
  Repaint();
}

void TNumSpinCore::SetBase(int b) {
  b = std::clamp(b, kMinBase, kMaxBase);
  if (b == base_) return;
  std::string text = Format(value_, decimals_, b);
  base_ = b;
  text_ = std::move(text);
  // Re-clamps the cursor place and recomputes the increment as a power of the new base.
  SetDigitPos(digitPos_);
  Layout();
  Repaint();
}

void TNumSpinCore::SetThousandSeparator(char c) {
  if (c == thousand_) return;
  thousand_ = c;
  // thousand_ keeps the requested character while group_ is the one inserted: a sign, digit,
  // letter, the decimal separator or the placeholder becomes a space, and '\0' turns grouping off.
  const bool reserved = c == '+' || c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                        (c >= 'a' && c <= 'z') || c == decimalSeparator_ || c == kPlaceholder;
  group_ = c != '\0' && reserved ? ' ' : c;
  Reformat();
}

void TNumSpinCore::SetDecimalSeparator(char c) {
  if (c == decimalSeparator_ || c == '\0') return;
  decimalSeparator_ = c;
  // Clearing thousand_ makes the call below see a change, so group_ is rechecked against the new
  // decimal separator.
  const char given = thousand_;
  thousand_ = '\0';
  SetThousandSeparator(given);  // the separator may now clash with the grouping
  Reformat();
}

void TNumSpinCore::SetDigitPos(int p) {
  // With base 10 and bounds 0 to 500, DigitCount gives 2, so a requested place 5 is cut to 3
  // (increment 1000).
  p = std::clamp(p, -decimals_, kMaxPlace);
  if (min_ != max_) {
    const int m = std::max(DigitCount(base_, min_), DigitCount(base_, max_));
    if (m < p) p = m + 1;
  }
  const double inc = PowerOf(base_, p);
  // Nothing happens when the place yields the same increment.
  if (RelDiff(inc, increment_) > 1e-7) {
    increment_ = inc;
    digitPos_ = p;
    if (OnSetIncrement) OnSetIncrement();
    Layout();
    Repaint();
  }
}

void TNumSpinCore::SetIncrement(double v) {
  RequireFinite(v);
  v = std::fabs(v);
  if (RelDiff(v, increment_) <= 1e-7) return;
  if (v > 1e-20) {
    // Base 10, v 50: log gives 1.699, rounded to 2; 100 exceeds 50.005, so p becomes 1. The
    // increment itself is kept unrounded.
    int p = RoundHalfEven<int>(std::log(v) / std::log(static_cast<double>(base_)));
    if (1.0001 * v < PowerOf(base_, p)) --p;
    digitPos_ = std::min(p, kMaxPlace);
  } else {
    // A tiny increment puts the cursor right of the last decimal, outside the text.
    digitPos_ = -decimals_ - 1;
  }
  Layout();
  Repaint();
  increment_ = v;
  if (OnSetIncrement) OnSetIncrement();
}

void TNumSpinCore::Layout() {
  const int group = group_ ? GroupSize() : 0;
  // The cursor's 1-based text index counted back from the end: "123.45" with 2 decimals and place
  // 1 gives 6 - 1 - 2 - 1 = 2, the '2'; place -1 gives 5, the '4'. Group marks between shift it
  // further.
  int index = static_cast<int>(text_.size()) - digitPos_ - decimals_;
  if (digitPos_ >= 0 && decimals_ > 0) --index;
  if (group) {
    index -= (decimals_ - 1) / group;
    if (digitPos_ >= 0)
      index -= digitPos_ / group;
    else
      index += (-digitPos_ - 1) / group;
  }
  // The sign stays in front: places left of the leading digit open up
  // between the sign and the digits, so a typed digit keeps the number
  // negative instead of replacing the sign.
  const int first = !text_.empty() && text_[0] == '-' ? 2 : 1;
  const auto at = static_cast<std::size_t>(first - 1);
  // Opens places left of the leading digit: "123" with base 10 grouping and the cursor at
  // thousands becomes ",123", then "_,123" for the placeholder.
  while (index < first) {
    char fill = kPlaceholder;
    if (group) {
      int leading = 0;
      for (std::size_t i = at; i < text_.size(); ++i) {
        if (text_[i] == group_ || text_[i] == decimalSeparator_) break;
        ++leading;
      }
      if (leading == group) fill = group_;
    }
    text_.insert(at, 1, fill);
    ++index;
  }
  // Strips leading placeholders and group marks the cursor no longer needs.
  while (index > first && at < text_.size() &&
         (text_[at] == kPlaceholder || (group && text_[at] == group_))) {
    text_.erase(at, 1);
    --index;
  }
  cursorIndex_ = index;

  // The text is right-aligned to textRight_; the cell covers the character before index, or one
  // zero-width when the cursor lies outside the text.
  textLeft_ = textRight_ - Width(text_);
  const int len = static_cast<int>(text_.size());
  const int before = std::clamp(index - 1, 0, len);
  cursorCell_.left =
      textLeft_ + Width(std::string_view(text_).substr(0, static_cast<std::size_t>(before)));
  cursorCell_.width =
      CursorInText()
          ? textLeft_ + Width(std::string_view(text_).substr(0, static_cast<std::size_t>(index))) -
                cursorCell_.left
          : metrics_.zeroWidth;
  cursorCell_.top = textTop_;
  cursorCell_.height = metrics_.zeroHeight;
}

std::string TNumSpinCore::MeasurableText(std::string_view text) const {
  std::string s(text);
  // Placeholders are measured as '0' so their cells are digit-wide.
  std::replace(s.begin(), s.end(), kPlaceholder, '0');
  return s;
}

int TNumSpinCore::Width(std::string_view text) const {
  if (text.empty()) return 0;
  return metrics_.textWidth(MeasurableText(text));
}

void TNumSpinCore::Step(TSpinDirection dir) {
  // Goes through SetValue so the bounds, the formatting check and the change events apply.
  SetValue(dir == TSpinDirection::Up ? value_ + increment_ : value_ - increment_);
}

void TNumSpinCore::EndStepping() {
  if (!stepping_) return;
  stepping_ = false;
  // Fires the change held back during stepping once.
  if (!trackSpin_ && pending_) {
    pending_ = false;
    FireChange();
  }
}

void TNumSpinCore::Wheel(int delta) {
  // One notch is 120: two deltas of 60 make one Up step, and the rest carries over.
  wheel_ += delta;
  while (wheel_ < -119) {
    wheel_ += 120;
    Step(TSpinDirection::Down);
  }
  while (wheel_ >= 120) {
    wheel_ -= 120;
    Step(TSpinDirection::Up);
  }
}

void TNumSpinCore::MoveLeft() {
  // Moves only while the cursor cell is not at the left edge.
  if (cursorCell_.left > metrics_.zeroWidth - 2) SetDigitPos(digitPos_ + 1);
}

void TNumSpinCore::MoveRight() {
  if (digitPos_ > -decimals_) SetDigitPos(digitPos_ - 1);
}

void TNumSpinCore::ClickAt(int x) {
  const int dx = x - textLeft_;
  // rest is shortened one digit (with any separators before it) per place until it fits left of
  // the click.
  std::string rest = text_.empty() ? std::string() : text_.substr(0, text_.size() - 1);
  int p = -decimals_;
  // rest is the text left of the digit at place p.
  while (!rest.empty() && Width(rest) > dx) {
    while (!rest.empty() && (rest.back() == decimalSeparator_ || (group_ && rest.back() == group_)))
      rest.pop_back();
    if (!rest.empty()) rest.pop_back();
    ++p;
  }
  // A click left of the text lands one place further left.
  if (dx < 0) ++p;
  SetDigitPos(p);
}

void TNumSpinCore::TypeChar(char c) {
  if (!editorEnabled_) return;
  // DigitValue gives the punctuation between '9' and 'A' values 3 to 9: a
  // key such as ':' or '=' must not type a digit.
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const int d = DigitValue(c);
  if (!alnum || d < 0 || d >= base_) return;
  // No digit under the cursor (it lies right of the last decimal): nothing
  // to overwrite.
  if (!CursorInText()) return;
  std::string t = text_;
  const auto at = static_cast<std::size_t>(cursorIndex_ - 1);
  // The typed digit overwrites the one under the cursor; placeholders right of it become zeros and
  // group marks are removed so StrToFloatBase can parse the text.
  t[at] = c;
  for (std::size_t i = at + 1; i < t.size(); ++i)
    if (t[i] == kPlaceholder) t[i] = '0';
  if (group_) t.erase(std::remove(t.begin(), t.end(), group_), t.end());
  const double v = StrToFloatBase(t, base_, decimalSeparator_);
  // The cursor advances before SetValue, so the Layout inside SetValue already uses the new place.
  if (digitPos_ > -decimals_) SetDigitPos(digitPos_ - 1);
  SetValue(v);
}

void TNumSpinCore::TruncateToDigit() {
  // In the control's own base: zeroing the digits right of the cursor is
  // what the cursor shows.
  std::string s = FloatToStrBase(decimals_, base_, value_, decimalSeparator_);
  if (digitPos_ < 0) {
    // 123.45 with 2 decimals: place -1 zeroes one decimal, giving 123.40; place 1 drops the
    // fraction and zeroes one digit, giving 120.
    const int n = decimals_ + digitPos_;
    if (n > 0) std::fill(s.end() - n, s.end(), '0');
  } else {
    if (decimals_ > 0) s.resize(s.size() - static_cast<std::size_t>(decimals_) - 1);
    const auto n = std::min(static_cast<std::size_t>(digitPos_), s.size());
    std::fill(s.end() - static_cast<std::ptrdiff_t>(n), s.end(), '0');
  }
  SetValue(StrToFloatBase(s, base_, decimalSeparator_));
}

void TNumSpinCore::SetMetrics(TSpinMetrics metrics) {
  if (!metrics.textWidth) {
    // A missing measure falls back to zeroWidth per character.
    metrics.textWidth = [w = metrics.zeroWidth](std::string_view t) {
      return static_cast<int>(t.size()) * w;
    };
  }
  metrics_ = std::move(metrics);
  SetClientSize(clientWidth_, clientHeight_);
}

void TNumSpinCore::SetClientSize(int width, int height) {
  clientWidth_ = width;
  clientHeight_ = height;
  const int zw = metrics_.zeroWidth;
  // Zero-width 8 and height 30 give min(16, 15) = 15, at least 10; the glyph becomes lround(1.3 ·
  // 15^0.75) - 2 = 8, and odd sizes are raised to even.
  const int w = std::max(std::min(zw + zw / 2 + 4, height / 2), 10);
  up_ = {width - w + 1, 0, w, height / 2 + 1};
  down_ = {width - w + 1, height / 2 + 1, w, height - height / 2};
  int glyph = static_cast<int>(std::lround(1.3 * std::pow(static_cast<double>(w), 0.75))) - 2;
  glyph = std::max(glyph, 4);
  glyph_ = glyph % 2 ? glyph + 1 : glyph;
  textRight_ = up_.left - zw / 2;
  textTop_ = (height - metrics_.zeroHeight) / 2;
  Layout();
  Repaint();
}

TNumSpinCore::Extent TNumSpinCore::AutoSizeExtent() const {
  Extent e;
  const int zh = metrics_.zeroHeight;
  // Zero height 12 gives 16, made odd: 17; the width comes only with bounds, from the bound with
  // more places plus the button width.
  e.height = zh + zh / 3;
  if (e.height % 2 == 0) ++e.height;
  if (min_ != max_) {
    const double bound = DigitCount(base_, max_) > DigitCount(base_, min_) ? max_ : min_;
    try {
      e.width = Width(Format(bound, decimals_, base_)) + e.height;
    } catch (const ERoundError&) {
      // A bound too long for the decimals now set: the width stays.
    }
  }
  return e;
}

// ---------------------------------------------------------------------------

TRepeatTiming RepeatTimingFrom(int delayMs, double ratePerSecond) {
  TRepeatTiming t;
  if (delayMs > 0) t.firstDelayMs = delayMs;
  // The rate is capped at 1000 per second so the interval stays at least 1 ms: 20 per second gives
  // 50 ms; non-positive inputs keep the defaults.
  if (std::isfinite(ratePerSecond) && ratePerSecond > 0)
    t.intervalMs =
        std::max(1, static_cast<int>(std::lround(1000.0 / std::min(ratePerSecond, 1000.0))));
  return t;
}

void TSpinRepeat::Press(TSpinDirection dir) {
  held_ = dir;
  // The first repeat comes after firstDelayMs.
  due_ = clock_.nowMs() + timing_.firstDelayMs;
}

std::optional<TSpinDirection> TSpinRepeat::Tick() {
  if (!held_) return std::nullopt;
  const std::int64_t now = clock_.nowMs();
  if (now < due_) return std::nullopt;
  // A late timer gives one step, not a burst of the missed ones.
  due_ = now + timing_.intervalMs;
  return held_;
}

std::int64_t TSpinRepeat::MsUntilNext() const {
  // Zero once the step is due, for scheduling the next timer.
  return std::max<std::int64_t>(0, due_ - clock_.nowMs());
}

}  // namespace ruz
