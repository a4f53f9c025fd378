#include "controls/memo/qt/QtTextMeasurer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace ruz {

namespace {

constexpr std::uint8_t kFontBits =
    kStyleBold | kStyleItalic | kStyleUnderline | kStyleStrikeOut | kStyleAltFont;

static_assert(std::endian::native == std::endian::little, "the key's words assume it");

// Up to 8 bytes as one zero-padded word, read with a few whole loads: no
// byte loop, and no bytes stored to memory only to be read back wider.
std::uint64_t Word(const char* p, size_t n) {
  std::uint64_t v = 0;
  if (n >= 8) {
    std::memcpy(&v, p, 8);
  } else if (n >= 4) {
    std::uint32_t lo = 0, hi = 0;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    v = std::uint64_t{lo} | std::uint64_t{hi} << (8 * (n - 4));
  } else if (n > 0) {
    v = std::uint64_t{static_cast<std::uint8_t>(p[0])} |
        std::uint64_t{static_cast<std::uint8_t>(p[n / 2])} << (8 * (n / 2)) |
        std::uint64_t{static_cast<std::uint8_t>(p[n - 1])} << (8 * (n - 1));
  }
  return v;
}

std::uint32_t HashKey(const std::array<std::uint64_t, 3>& key, std::uint16_t tag) {
  std::uint64_t h = (key[0] ^ tag) * 0x9E3779B97F4A7C15ull;
  h ^= (h >> 32) ^ key[1] * 0xFF51AFD7ED558CCDull;
  h ^= (h >> 29) ^ key[2] * 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h ^ (h >> 17));
}

}  // namespace

void TQtTextMeasurer::SetFonts(const QFont& font, const QFont& alt) {
  font_ = font;
  alt_ = alt;
  for (auto& m : metrics_) m.reset();
  for (auto& m : metricsF_) m.reset();
  for (auto& j : joins_) j.clear();
  slots_.clear();
  used_ = 0;
}

QFont TQtTextMeasurer::FontFor(std::uint8_t style) const {
  QFont f = (style & kStyleAltFont) ? alt_ : font_;
  f.setBold(f.bold() != ((style & kStyleBold) != 0));
  f.setItalic(f.italic() != ((style & kStyleItalic) != 0));
  f.setUnderline(f.underline() != ((style & kStyleUnderline) != 0));
  f.setStrikeOut(f.strikeOut() != ((style & kStyleStrikeOut) != 0));
  return f;
}

const QFontMetrics& TQtTextMeasurer::Metrics(std::uint8_t style) const {
  auto& m = metrics_[style & kFontBits];
  if (!m) m.emplace(FontFor(style));
  return *m;
}

const QFontMetricsF& TQtTextMeasurer::MetricsF(std::uint8_t style) const {
  auto& m = metricsF_[style & kFontBits];
  if (!m) m.emplace(FontFor(style));
  return *m;
}

std::int32_t TQtTextMeasurer::TextExtent(std::string_view text, std::uint8_t style) const {
  return PixelsOf(RunAdvance(text, style));
}

namespace {

bool Continues(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

size_t CharEnd(std::string_view text, size_t i) {
  for (++i; i < text.size() && Continues(text[i]);) ++i;
  return i;
}

size_t CharStart(std::string_view text, size_t i) {
  while (i > 0 && Continues(text[i])) --i;
  return i;
}

}  // namespace

size_t TQtTextMeasurer::PartEnd(std::string_view text, size_t i) {
  // A word or a run of spaces, at most kCachedLength bytes: parts repeat,
  // so their widths come from the cache.
  const bool space = text[i] == ' ';
  size_t e = i + 1;
  while (e < text.size() && e - i < kCachedLength && (text[e] == ' ') == space) ++e;
  if (e < text.size() && Continues(text[e])) {
    const size_t back = CharStart(text, e);
    e = back > i ? back : CharEnd(text, i);
  }
  return e;
}

std::int64_t TQtTextMeasurer::Join(std::string_view text, size_t at, std::uint8_t style) const {
  const size_t a = CharStart(text, at - 1);
  const size_t b = CharEnd(text, at);
  return JoinAdvance(text.substr(a, at - a), text.substr(at, b - at), style);
}

std::int64_t TQtTextMeasurer::JoinAdvance(std::string_view before, std::string_view after,
                                          std::uint8_t style) const {
  style &= kFontBits;
  if (before.size() != 1 || after.size() != 1 || (before[0] | after[0]) & 0x80)
    return JoinMeasured(before, after, style);
  const std::vector<std::int32_t>& table = joins_[style];
  if (!table.empty()) {
    const std::int32_t j =
        table[static_cast<size_t>(before[0]) * 128 + static_cast<size_t>(after[0])];
    if (j != kNoJoin) return j;
  }
  return JoinMeasured(before, after, style);
}

std::int64_t TQtTextMeasurer::JoinMeasured(std::string_view before, std::string_view after,
                                           std::uint8_t style) const {
  // A character is at most four bytes; stray continuation bytes count as
  // one character with the byte before them and are cut there.
  const size_t nb = std::min<size_t>(before.size(), 4);
  const size_t na = std::min<size_t>(after.size(), 4);
  std::array<char, 8> pair{};
  std::memcpy(pair.data(), before.data() + (before.size() - nb), nb);
  std::memcpy(pair.data() + nb, after.data(), na);
  const std::string_view both(pair.data(), nb + na);
  const std::int64_t j =
      Short(both, style) - Short(both.substr(0, nb), style) - Short(both.substr(nb), style);
  if (before.size() == 1 && after.size() == 1 && !((before[0] | after[0]) & 0x80)) {
    std::vector<std::int32_t>& table = joins_[style];
    if (table.empty()) table.assign(128 * 128, kNoJoin);
    table[static_cast<size_t>(before[0]) * 128 + static_cast<size_t>(after[0])] =
        static_cast<std::int32_t>(j);
  }
  return j;
}

std::int64_t TQtTextMeasurer::RunAdvance(std::string_view text, std::uint8_t style) const {
  style &= kFontBits;
  if (text.size() <= kCachedLength) return Short(text, style);
  // Shaping a long run costs far more than looking up its words: its parts
  // measured whole, plus what each join between them changes.
  std::int64_t sum = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t e = PartEnd(text, i);
    if (i > 0) sum += Join(text, i, style);
    sum += Short(text.substr(i, e - i), style);
    i = e;
  }
  return sum;
}

std::int64_t TQtTextMeasurer::Measure(std::string_view text, std::uint8_t style) const {
  // Into a string kept between calls: a miss allocates nothing for ASCII
  // text, which widens to the same characters as decoding it would.
  const auto n = static_cast<qsizetype>(text.size());
  const bool ascii = std::none_of(text.begin(), text.end(), [](char c) { return c & 0x80; });
  if (ascii) {
    buffer_.resize(n);
    QChar* d = buffer_.data();
    for (qsizetype k = 0; k < n; ++k) d[k] = QLatin1Char(text[static_cast<size_t>(k)]);
  } else {
    buffer_ = QString::fromUtf8(text.data(), n);
  }
  // Qt lays glyphs out in 1/64 pixels: the advance converts exactly.
  return std::llround(MetricsF(style).horizontalAdvance(buffer_) * kSubPixels);
}

std::int64_t TQtTextMeasurer::Short(std::string_view text, std::uint8_t style) const {
  if (text.empty()) return 0;
  // Only a run of stray continuation bytes is longer: measured, not kept.
  if (text.size() > kCachedLength) return Measure(text, style);
  // The text zero-padded to whole words: hashing and comparing take fixed
  // loads, no loop and no call.
  const size_t n = text.size();
  const char* p = text.data();
  const std::array<std::uint64_t, 3> key{Word(p, std::min<size_t>(n, 8)),
                                         n > 8 ? Word(p + 8, std::min<size_t>(n - 8, 8)) : 0,
                                         n > 16 ? Word(p + 16, n - 16) : 0};
  const auto tag = static_cast<std::uint16_t>(style << 8 | n);
  const std::uint32_t hash = HashKey(key, tag);
  if (!slots_.empty()) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.tag == 0) break;
      if (s.tag == tag && s.key[0] == key[0] && s.key[1] == key[1] && s.key[2] == key[2])
        return s.advance;
    }
  }
  // Numbers are the words a log holds most of, nearly each one new: summed
  // from their characters, not shaped and not kept.
  if (n >= 3 && Additive(text)) {
    std::int64_t sum = Short(text.substr(0, 1), style);
    for (size_t i = 1; i < n; ++i)
      sum += Short(text.substr(i, 1), style) +
             JoinAdvance(text.substr(i - 1, 1), text.substr(i, 1), style);
    return sum;
  }
  return ShortMeasured(text, key, tag, hash);
}

bool TQtTextMeasurer::Additive(std::string_view text) {
  // Digits and the punctuation of numbers, times and dates: fonts join them
  // only in pairs (kerning), which the pair table holds.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == ',' || c == ':' || c == '-' || c == '/';
  });
}

std::int64_t TQtTextMeasurer::ShortMeasured(std::string_view text,
                                            const std::array<std::uint64_t, 3>& key,
                                            std::uint16_t tag, std::uint32_t hash) const {
  const auto w = static_cast<std::int32_t>(Measure(text, static_cast<std::uint8_t>(tag >> 8)));
  if (slots_.empty()) {
    slots_.resize(1024);
  } else if (used_ >= kCacheEntries) {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = 0;
  } else if (2 * (used_ + 1) > slots_.size()) {
    Grow();
  }
  const size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  while (slots_[i].tag != 0) i = (i + 1) & mask;
  slots_[i] = Slot{key, w, tag};
  ++used_;
  return w;
}

void TQtTextMeasurer::RunPositions(std::string_view text, std::uint8_t style,
                                   std::vector<std::int64_t>& at) const {
  style &= kFontBits;
  at.assign(text.size() + 1, 0);
  // A character begins where the text up to its end ends, less its own
  // advance: that keeps the kerning before it and leaves out the one after.
  std::int64_t x = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t e = PartEnd(text, i);
    if (i > 0) x += Join(text, i, style);
    const std::string_view part = text.substr(i, e - i);
    for (size_t r = 0; r < part.size();) {
      const size_t ce = CharEnd(part, r);
      const std::int64_t pos =
          r == 0 ? x : x + Short(part.substr(0, ce), style) - Short(part.substr(r, ce - r), style);
      for (size_t k = r; k < ce; ++k) at[i + k] = pos;
      r = ce;
    }
    x += Short(part, style);
    i = e;
  }
  at[text.size()] = x;
}

void TQtTextMeasurer::Grow() const {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.tag == 0) continue;
    size_t i = static_cast<size_t>(HashKey(s.key, s.tag)) & mask;
    while (slots_[i].tag != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

std::int32_t TQtTextMeasurer::AverageCharWidth() const {
  return std::max(Metrics(0).averageCharWidth(), 1);
}

}  // namespace ruz
