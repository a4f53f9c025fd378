#include "controls/qt/QtTextMeasurer.h"

#include <algorithm>
#include <array>

namespace ruz {

namespace {

constexpr uint8_t kFontBits =
    kStyleBold | kStyleItalic | kStyleUnderline | kStyleStrikeOut | kStyleAltFont;

}  // namespace

void TQtTextMeasurer::SetFonts(const QFont& font, const QFont& alt) {
  font_ = font;
  alt_ = alt;
  for (auto& m : metrics_) m.reset();
  widths_.clear();
}

QFont TQtTextMeasurer::FontFor(uint8_t style) const {
  QFont f = (style & kStyleAltFont) ? alt_ : font_;
  f.setBold(f.bold() != ((style & kStyleBold) != 0));
  f.setItalic(f.italic() != ((style & kStyleItalic) != 0));
  f.setUnderline(f.underline() != ((style & kStyleUnderline) != 0));
  f.setStrikeOut(f.strikeOut() != ((style & kStyleStrikeOut) != 0));
  return f;
}

const QFontMetrics& TQtTextMeasurer::Metrics(uint8_t style) const {
  auto& m = metrics_[style & kFontBits];
  if (!m) m.emplace(FontFor(style));
  return *m;
}

int32_t TQtTextMeasurer::TextExtent(std::string_view text, uint8_t style) const {
  auto measure = [&] {
    return Metrics(style).horizontalAdvance(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  };
  if (text.size() > kCachedLength) return measure();
  // The key is built on the stack: a lookup allocates nothing.
  std::array<char, kCachedLength + 1> buf;
  buf[0] = static_cast<char>(style & kFontBits);
  std::copy(text.begin(), text.end(), buf.begin() + 1);
  const std::string_view key(buf.data(), text.size() + 1);
  if (const auto it = widths_.find(key); it != widths_.end()) return it->second;
  if (widths_.size() >= kCacheEntries) widths_.clear();
  const int32_t w = measure();
  widths_.emplace(std::string(key), w);
  return w;
}

int32_t TQtTextMeasurer::AverageCharWidth() const {
  return std::max(Metrics(0).averageCharWidth(), 1);
}

}  // namespace ruz
