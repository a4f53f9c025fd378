/*
 * Measures the pixel widths of UTF-8 runs in a memo's two fonts, chosen by a style byte. Metrics
 * keeps one QFontMetrics per font style, and TextExtent adds up its advances over the pieces that
 * NextChunk cuts. Short runs are looked up in an open-addressing table with linear probing before
 * they are measured. SetFonts and SetChunk empty that table, because its widths depend on both.
 */
#include "controls/qt/QtTextMeasurer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ruz {

namespace {

constexpr uint8_t kFontBits =
    kStyleBold | kStyleItalic | kStyleUnderline | kStyleStrikeOut | kStyleAltFont;

// Never 0, which marks an empty slot.
uint32_t HashKey(const std::array<uint64_t, 3>& key, uint16_t tag) {
  // The tag is mixed into the first word, so the same bytes in another style, or with a trailing
  // zero byte against none, hash apart.
  uint64_t h = (key[0] ^ tag) * 0x9E3779B97F4A7C15ull;
  h ^= (h >> 32) ^ key[1] * 0xFF51AFD7ED558CCDull;
  h ^= (h >> 29) ^ key[2] * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 32;
  const auto h32 = static_cast<uint32_t>(h ^ (h >> 17));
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
  // Non-font bits are dropped, so they neither change the width nor split cache entries.
  style &= kFontBits;
  auto measure = [&] {
    const QFontMetrics& fm = Metrics(style);
    int32_t sum = 0;
    for (size_t i = 0; i < text.size();) {
      const std::string_view piece = text.substr(i, NextChunk(text.substr(i), chunk_));
      sum += fm.horizontalAdvance(
          QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size())));
      i += piece.size();
    }
    return sum;
  };
  // Only runs that fit the 24-byte key are cached, and the memcpy below relies on this bound.
  if (text.size() > kCachedLength) return measure();
  // The text zero-padded to whole words: hashing and comparing take fixed
  // loads, no loop and no call.
  std::array<uint64_t, 3> key{};
  std::memcpy(key.data(), text.data(), text.size());
  // The length is at most 24, so it fits the low byte beside the style.
  const auto tag = static_cast<uint16_t>(style << 8 | text.size());
  const uint32_t hash = HashKey(key, tag);
  if (slots_.empty()) slots_.resize(1024);
  size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  // Probing stops at the first empty slot, and a table that is at most half full always has one.
  for (;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.hash == 0) break;
    if (s.hash == hash && s.tag == tag && s.key == key) return s.width;
  }
  const int32_t w = measure();
  // When the cache is full, every slot is cleared instead of evicting one, the size is kept, and
  // the probe restarts from the home slot.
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
  slots_[i] = Slot{key, hash, w, tag};
  ++used_;
  return w;
}

void TQtTextMeasurer::Grow() const {
  // The stored hashes are reused, so entries move by hash & new mask without hashing their text
  // again.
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

void TQtTextMeasurer::SetChunk(int32_t chunk) {
  if (chunk == chunk_) return;
  chunk_ = chunk;
  slots_.clear();
  used_ = 0;
}

int32_t TQtTextMeasurer::AverageCharWidth() const {
  // At least 1, so a tab width built from it is never zero.
  return std::max(Metrics(0).averageCharWidth(), 1);
}

}  // namespace ruz
