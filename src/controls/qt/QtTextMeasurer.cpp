#include "controls/qt/QtTextMeasurer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ruz {

namespace {

constexpr uint8_t kFontBits =
    kStyleBold | kStyleItalic | kStyleUnderline | kStyleStrikeOut | kStyleAltFont;

// Never 0, which marks an empty slot.
uint32_t HashKey(std::string_view text, uint8_t style) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (uint64_t{style} << 56) ^ text.size();
  size_t k = 0;
  for (; k + 8 <= text.size(); k += 8) {
    uint64_t v;
    std::memcpy(&v, text.data() + k, 8);
    h = (h ^ v) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  uint64_t v = 0;
  std::memcpy(&v, text.data() + k, text.size() - k);
  h = (h ^ v) * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 29;
  const auto h32 = static_cast<uint32_t>(h ^ (h >> 32));
  return h32 == 0 ? 1 : h32;
}

}  // namespace

void TQtTextMeasurer::SetFonts(const QFont& font, const QFont& alt) {
  font_ = font;
  alt_ = alt;
  for (auto& m : metrics_) m.reset();
  slots_.clear();
  used_ = 0;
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
  style &= kFontBits;
  auto measure = [&] {
    return Metrics(style).horizontalAdvance(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  };
  if (text.size() > kCachedLength) return measure();
  const uint32_t hash = HashKey(text, style);
  if (slots_.empty()) slots_.resize(1024);
  size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  for (;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.hash == 0) break;
    if (s.hash == hash && s.style == style && s.length == text.size() &&
        std::memcmp(s.text, text.data(), text.size()) == 0)
      return s.width;
  }
  const int32_t w = measure();
  if (used_ >= kCacheEntries) {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = 0;
    i = static_cast<size_t>(hash) & mask;
  } else if (2 * (used_ + 1) > slots_.size()) {
    Grow();
    mask = slots_.size() - 1;
    i = static_cast<size_t>(hash) & mask;
  }
  while (slots_[i].hash != 0) i = (i + 1) & mask;
  Slot& s = slots_[i];
  s.hash = hash;
  s.width = w;
  s.style = style;
  s.length = static_cast<uint8_t>(text.size());
  std::memcpy(s.text, text.data(), text.size());
  ++used_;
  return w;
}

void TQtTextMeasurer::Grow() const {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.hash == 0) continue;
    size_t i = static_cast<size_t>(s.hash) & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

int32_t TQtTextMeasurer::AverageCharWidth() const {
  return std::max(Metrics(0).averageCharWidth(), 1);
}

}  // namespace ruz
