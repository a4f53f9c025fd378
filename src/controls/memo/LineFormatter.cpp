#include "controls/memo/LineFormatter.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/Dispatcher.h"
#include "controls/memo/StyledNavigator.h"

namespace ruz {

namespace {

constexpr std::int32_t kNoWrap = std::numeric_limits<std::int32_t>::max();

// Measures one paragraph's characters in the style in force at each offset.
class ParMeasure {
 public:
  ParMeasure(const TStyledMemoModel& m, const ParInfo& par)
      : m_(m),
        meas_(m.Measurer()),
        text_(par.View()),
        columns_(m.ColumnWrap > 0),
        codes_(m.StaticFormat()) {
    if (par.extra) states_ = &par.extra->dynInfos;
    start_ = &GetStartState(par);
  }

  bool IsCode(char c) const { return codes_ && IsStyleCode(c); }

  // The measuring style: the codes' style with the highlighter state's.
  std::uint8_t StyleAt(std::uint8_t codeStyle, std::int32_t offset) const {
    const DynInfo* state = start_;
    if (!states_) return ShownStyle(codeStyle, state);
    for (const DynInfo& d : *states_) {
      if (d.offset > offset) break;
      state = &d;
    }
    return ShownStyle(codeStyle, state);
  }

  // Offset of the first state change after offset, kNoWrap when none.
  std::int32_t NextStateChange(std::int32_t offset) const {
    if (!states_) return kNoWrap;
    for (const DynInfo& d : *states_)
      if (d.offset > offset) return d.offset;
    return kNoWrap;
  }

  // Widths and x are in 1/kSubPixels pixel (or column): a line is the sum of
  // exact advances, as it is drawn, and rounds once at its end.
  std::int64_t SpaceWidth(std::uint8_t style) const {
    if (columns_) return kSubPixels;
    // Measured once per style and paragraph: spaces are the commonest
    // character.
    if (spaceStyle_ == style) return spaceWidth_;
    const std::int64_t w1 = meas_.RunAdvance(" ", style);
    const std::int64_t w2 = meas_.RunAdvance("  ", style);
    const std::int64_t overhang = 2 * w1 - w2;
    const std::int64_t w = w1 - overhang;
    spaceStyle_ = style;
    spaceWidth_ = w > 0 ? w : kSubPixels;
    return spaceWidth_;
  }

  // x after a tab at x.
  std::int64_t TabStop(std::int64_t x) const {
    std::int64_t step = 0;
    if (columns_)
      step = m_.TabStops;
    else
      step = m_.TabStops > 0 ? std::int64_t{m_.TabStops} * meas_.AverageCharWidth()
                             : -std::int64_t{m_.TabStops};
    step *= kSubPixels;
    if (step <= 0 || x < 0) return x;
    return std::min<std::int64_t>((x / step + 1) * step, std::int64_t{kNoWrap} * kSubPixels);
  }

  // Width of text [a, b) that holds no space or tab, starting in codeStyle;
  // codeStyle ends as the style after it. Measured in runs of one style,
  // each in pieces of at most the extent chunk. With at, also where each
  // byte begins, relative to a (at[b - a] is the width).
  std::int64_t RunWidth(std::int32_t a, std::int32_t b, std::uint8_t& codeStyle,
                        std::vector<std::int64_t>* at = nullptr) const {
    std::int64_t w = 0;
    if (at) at->assign(static_cast<size_t>(b - a) + 1, 0);
    std::int32_t i = a;
    while (i < b) {
      const char c = text_[static_cast<size_t>(i)];
      if (IsCode(c)) {
        ApplyCodeToStyle(codeStyle, c);
        ++i;
        if (at) (*at)[static_cast<size_t>(i - a)] = w;
        continue;
      }
      std::int32_t j = b;
      if (codes_ || states_) {
        // A run ends at a code or where the highlighter's state changes.
        j = i + 1;
        const std::int32_t stateStop = NextStateChange(i);
        while (j < b && j < stateStop && !IsCode(text_[static_cast<size_t>(j)])) ++j;
      }
      if (columns_) {
        if (at)
          for (std::int32_t k = i; k <= j; ++k)
            (*at)[static_cast<size_t>(k - a)] = w + (k - i) * kSubPixels;
        w += std::int64_t{j - i} * kSubPixels;
      } else {
        const std::uint8_t style = StyleAt(codeStyle, i);
        // In the pieces painting draws, each measured whole.
        const std::int32_t chunk = std::max(m_.ExtentChunk, 1);
        for (std::int32_t k = i; k < j;) {
          const std::string_view piece = text_.substr(
              static_cast<size_t>(k),
              NextChunk(text_.substr(static_cast<size_t>(k), static_cast<size_t>(j - k)), chunk));
          if (at) {
            meas_.RunPositions(piece, style, pos_);
            for (size_t q = 0; q <= piece.size(); ++q)
              (*at)[static_cast<size_t>(k - a) + q] = w + pos_[q];
          }
          w += at ? pos_[piece.size()] : meas_.RunAdvance(piece, style);
          k += static_cast<std::int32_t>(piece.size());
        }
      }
      i = j;
    }
    return w;
  }

  // What drawing the characters before and at offset a in one run changes
  // (kerning): nothing across a code, a tab or a highlighter state change,
  // where painting starts a new run.
  std::int64_t JoinAt(std::int32_t a, std::uint8_t codeStyle) const {
    const auto n = static_cast<std::int32_t>(text_.size());
    if (columns_ || a <= 0 || a >= n) return 0;
    auto cont = [&](std::int32_t k) { return IsUtf8Continuation(text_[static_cast<size_t>(k)]); };
    std::int32_t p = a - 1;
    while (p > 0 && cont(p)) --p;
    std::int32_t e = a + 1;
    while (e < n && cont(e)) ++e;
    const char before = text_[static_cast<size_t>(p)], at = text_[static_cast<size_t>(a)];
    if (IsCode(before) || IsCode(at) || before == '\t' || at == '\t' || NextStateChange(p) <= a)
      return 0;
    return meas_.JoinAdvance(text_.substr(static_cast<size_t>(p), static_cast<size_t>(a - p)),
                             text_.substr(static_cast<size_t>(a), static_cast<size_t>(e - a)),
                             StyleAt(codeStyle, a));
  }

  std::string_view Text() const { return text_; }

 private:
  const TStyledMemoModel& m_;
  const ITextMeasurer& meas_;
  std::string_view text_;
  bool columns_;
  bool codes_;
  const std::vector<DynInfo>* states_ = nullptr;
  const DynInfo* start_ = nullptr;
  mutable int spaceStyle_ = -1;  // the style spaceWidth_ was measured in
  mutable std::int64_t spaceWidth_ = kSubPixels;
  mutable std::vector<std::int64_t> pos_;
};

std::int32_t StateIndexAt(const ParInfo& par, std::int32_t offset) {
  std::int32_t i = 0;
  const std::int32_t n = GetDynInfoCount(par);
  while (i < n && par.extra->dynInfos[static_cast<size_t>(i)].offset < offset) ++i;
  return i;
}

// What ends a word, by byte: one look-up a character instead of a search of
// the wrap characters.
constexpr std::uint8_t kEndsBefore = 1;  // a space or a tab
constexpr std::uint8_t kEndsAfter = 2;   // a wrap character

std::array<std::uint8_t, 256> WordEnds(const TStyledMemoModel& m) {
  std::array<std::uint8_t, 256> ends{};
  for (const char c : m.WordWrapChars) ends[static_cast<std::uint8_t>(c)] = kEndsAfter;
  ends[' '] = ends['\t'] = kEndsBefore;
  return ends;
}

// Breaks the paragraph's text from offset from (in style) into lines.
// lines is emptied first. Stops early once until.lines lines are made or a
// line ends at or beyond until.offset: the rest of the text is then one more
// line, unmeasured, and the result is false.
bool BreakLines(const TStyledMemoModel& m, const ParInfo& par, std::int32_t from,
                std::uint8_t style, std::int32_t wrap, std::vector<LineInfo>& lines,
                const TFormatLimit& until) {
  const ParMeasure pm(m, par);
  const std::string_view text = pm.Text();
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  const std::array<std::uint8_t, 256> ends = WordEnds(m);
  lines.clear();

  LineInfo line;
  // Sub-pixels (or sub-columns) from the line's start.
  const std::int64_t limit = std::int64_t{wrap} * kSubPixels;
  std::int64_t x = 0;
  std::int64_t xWords = 0;    // x at the end of the last word on the line
  std::int32_t spaces = 0;    // spaces since the last tab
  std::int32_t trailing = 0;  // spaces since the last word
  bool hasWord = false;       // a word or tab began the line's content
  auto startLine = [&](std::int32_t at, std::uint8_t st) {
    line = LineInfo{};
    line.start = at;
    line.stretchStart = at;
    line.startStyle = st;
    line.stateIndex = StateIndexAt(par, at);
    x = xWords = spaces = trailing = 0;
    hasWord = false;
  };
  // Whole pixels, rounded up: the drawn glyphs end within them.
  auto whole = [](std::int64_t sub) {
    return static_cast<std::int32_t>(
        std::min<std::int64_t>((sub + kSubPixels - 1) / kSubPixels, kNoWrap));
  };
  auto endLine = [&](std::int32_t stop, std::int64_t width, std::int64_t fullWidth,
                     std::int32_t stretch) {
    line.stop = line.reserved = stop;
    line.width = whole(width);
    line.fullWidth = whole(fullWidth);
    line.stretchCount = std::max(stretch, 0);
    if (line.stretchCount == 0) line.stretchStart = stop;
    lines.push_back(line);
  };

  // After a line that ends at at: whether the limit stops the work there,
  // the rest standing as one line.
  auto stopsAt = [&](std::int32_t at, std::uint8_t st) {
    if (at >= n || (at < until.offset && static_cast<std::int32_t>(lines.size()) < until.lines))
      return false;
    LineInfo rest;
    rest.start = at;
    rest.stop = rest.reserved = rest.stretchStart = n;
    rest.startStyle = st;
    rest.stateIndex = StateIndexAt(par, at);
    lines.push_back(rest);
    return true;
  };

  startLine(from, style);
  std::int32_t i = from;
  while (i < n) {
    const char c = text[static_cast<size_t>(i)];
    if (c == ' ') {
      x += pm.SpaceWidth(pm.StyleAt(style, i)) + (i > line.start ? pm.JoinAt(i, style) : 0);
      ++spaces;
      ++trailing;
      ++i;
      continue;
    }
    if (c == '\t') {
      x = pm.TabStop(x);
      xWords = x;
      spaces = trailing = 0;
      line.stretchStart = i + 1;
      hasWord = true;
      ++i;
      continue;
    }
    // A word: up to a space, a tab, the end, or just after a wrap character.
    std::int32_t end = i;
    while (end < n) {
      const std::uint8_t e = ends[static_cast<std::uint8_t>(text[static_cast<size_t>(end)])];
      if (e & kEndsBefore) break;
      ++end;
      if (e & kEndsAfter) break;
    }
    std::uint8_t after = style;
    const std::int64_t ww = pm.RunWidth(i, end, after) + (i > line.start ? pm.JoinAt(i, style) : 0);
    if (x + ww <= limit) {
      x += ww;
      xWords = x;
      trailing = 0;
      style = after;
      hasWord = true;
      i = end;
      continue;
    }
    if (hasWord || i > line.start) {
      // The line ends before the word; the word is taken again on the next.
      endLine(i, xWords, x, spaces - trailing);
      if (stopsAt(i, style)) return false;
      startLine(i, style);
      continue;
    }
    // The word alone is too wide: break it by characters, at least one per
    // line, where the word measured whole puts them.
    thread_local std::vector<std::int64_t> at;
    std::uint8_t st = style;
    pm.RunWidth(i, end, st, &at);
    std::int64_t w = 0;
    std::int32_t k = i;
    std::int32_t chars = 0;
    while (k < end) {
      const char d = text[static_cast<size_t>(k)];
      if (pm.IsCode(d)) {
        ApplyCodeToStyle(style, d);
        ++k;
        continue;
      }
      // A character is a UTF-8 sequence: never split between lines.
      std::int32_t next = k + 1;
      while (next < end && IsUtf8Continuation(text[static_cast<size_t>(next)])) ++next;
      const std::int64_t right = at[static_cast<size_t>(next - i)];
      if (right > limit && chars > 0) break;
      w = right;
      ++chars;
      k = next;
      if (w > limit) break;
    }
    if (k >= n) {
      endLine(n, w, w, 0);
      return true;
    }
    endLine(k, w, w, 0);
    if (stopsAt(k, style)) return false;
    startLine(k, style);
    i = k;
  }
  // The paragraph's last line keeps its trailing spaces in its width.
  endLine(n, x, x, 0);
  return true;
}

}  // namespace

std::int32_t WrapWidth(const TStyledMemoModel& m, const ParInfo& par) {
  std::int32_t w = 0;
  if (par.flags & kParNoWrap)
    w = kNoWrap;
  else if (!m.WordWrap && m.Alignment == TAlignment::taLeftJustify)
    w = kNoWrap - std::max(m.RightMargin, 0);
  else if (m.ColumnWrap > 0)
    w = m.ColumnWrap;
  else if (m.ColumnWrap < 0)
    w = m.ColumnWrap == std::numeric_limits<std::int32_t>::min() ? kNoWrap : -m.ColumnWrap;
  else
    w = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{m.ClientWidth} - m.LeftMargin - m.RightMargin, 1, kNoWrap));
  return std::max(w, 1);
}

void FormatParagraph(TStyledMemoModel& m, bool measure, std::int32_t parIndex,
                     std::int32_t& firstLine, std::int32_t& lastLine, std::int32_t& lineDelta,
                     std::int32_t& lineCount, bool full, const TFormatLimit& limit) {
  ParInfo& par = m.Paragraphs().GetPtr(parIndex);
  const std::int32_t n = GetParLength(par);
  const std::int32_t oldCount = GetLineCount(par);
  // Scratch lists kept between calls: a paragraph of a few lines then
  // costs no allocation. Formatting runs on the GUI thread only and never
  // nests. Only the lines from firstLine on are copied and stored again, so
  // that a long paragraph formatted in pieces costs no more than at once.
  thread_local std::vector<LineInfo> old, made, tail;
  old.clear();
  made.clear();
  tail.clear();

  if (!measure) {
    LineInfo l;
    l.stop = l.reserved = l.stretchStart = n;
    l.startStyle = GetStartStyle(par);
    tail.push_back(l);
    firstLine = 0;
    par.flags &= static_cast<std::uint8_t>(~kParPartial);
  } else {
    // Lines before firstLine stay; their last one says where to resume. A
    // paragraph formatted in part resumes at its unmeasured rest at the
    // latest.
    const bool partial = IsPartlyFormatted(par);
    firstLine = std::clamp(firstLine, 0, oldCount - 1);
    if (!(par.flags & kParFormatted)) firstLine = 0;
    const LineInfo at = GetLineInfo(par, firstLine);
    const std::int32_t from = firstLine == 0 ? 0 : std::clamp(at.start, 0, n);
    const std::uint8_t style = firstLine == 0 ? GetStartStyle(par) : at.startStyle;
    const std::int32_t wrap = WrapWidth(m, par);
    TFormatLimit rest = limit;
    rest.lines = limit.lines == INT32_MAX ? INT32_MAX : std::max(limit.lines - firstLine, 1);
    const bool complete = BreakLines(m, par, from, style, wrap, made, rest);
    // Without full, keep the old lines from where the breaks meet again.
    size_t keepFrom = made.size();
    size_t oldFrom = 0;
    if (!full && complete && !partial && (par.flags & kParFormatted)) {
      for (std::int32_t li = firstLine; li < oldCount; ++li) old.push_back(GetLineInfo(par, li));
      oldFrom = old.size();
      const std::int32_t limitLine = lastLine < 0 ? oldCount : lastLine + 1;
      for (size_t a = 0; a + 1 < made.size() && keepFrom == made.size(); ++a) {
        for (size_t b = 0; b + 1 < old.size(); ++b) {
          if (firstLine + static_cast<std::int32_t>(b) + 1 < limitLine) continue;
          if (old[b].stop == made[a].stop && old[b + 1].start == made[a + 1].start &&
              old[b + 1].startStyle == made[a + 1].startStyle) {
            keepFrom = a + 1;
            oldFrom = b + 1;
            break;
          }
        }
      }
    }
    tail.assign(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(keepFrom));
    tail.insert(tail.end(), old.begin() + static_cast<std::ptrdiff_t>(oldFrom), old.end());
    par.flags |= kParFormatted | kParKeywordsParsed;
    if (complete)
      par.flags &= static_cast<std::uint8_t>(~kParPartial);
    else
      par.flags |= kParPartial;
  }

  // Store: lines before firstLine stay where they are; a single plain line
  // keeps the short form when it can.
  if (firstLine == 0) SetFirstLineInfo(par, tail.front());
  const std::int32_t newCount = firstLine + static_cast<std::int32_t>(tail.size());
  if (newCount > 1 || par.extra) {
    ParExtraInfo& x = NeedExtraInfo(par);
    if (firstLine == 0) x.firstLineInfo = tail.front();
    x.lines.resize(static_cast<size_t>(std::max(firstLine - 1, 0)));
    x.lines.insert(x.lines.end(), tail.begin() + (firstLine == 0 ? 1 : 0), tail.end());
  }
  lineCount = newCount;
  lineDelta = lineCount - oldCount;
  lastLine = lineCount - 1;

  std::int32_t widest = 0;
  for (const LineInfo& l : tail) widest = std::max(widest, l.fullWidth);
  if (widest > m.WidestLine) {
    m.WidestLine = widest;
    if (!m.WordWrap || m.ColumnWrap > 0) m.WidestLineFirst = par.firstLine;
  }
}

namespace {

// Bytes of a paragraph measured between two readings of the clock: a long
// paragraph is formatted in pieces, so that a slice keeps near its budget
// whatever the paragraphs' lengths.
constexpr std::int32_t kPieceBytes = 4096;

// Lines of the paragraph that are current.
std::int32_t CurrentLines(const ParInfo& par) {
  if (!(par.flags & kParFormatted)) return 0;
  const std::int32_t n = GetLineCount(par);
  return IsPartlyFormatted(par) ? n - 1 : n;
}

// Where formatting of the paragraph goes on.
std::int32_t ResumeOffset(const ParInfo& par) {
  if (!IsPartlyFormatted(par)) return 0;
  return GetLineInfo(par, GetLineCount(par) - 1).start;
}

// Only a long paragraph is worth leaving in part: a short one is done whole.
bool IsLongRest(const ParInfo& par) { return GetParLength(par) - ResumeOffset(par) > kPieceBytes; }

// Formats paragraph p (the rest of it, when formatted in part) up to the
// limit; returns whether it is complete.
bool FormatOne(TStyledMemoModel& m, std::int32_t p, const TFormatLimit& limit = {}) {
  TParagraphsList& L = m.Paragraphs();
  if (m.HighlightThrough) m.HighlightThrough(p);
  m.FormattedFirst = std::min(m.FormattedFirst, p);
  m.FormattedLast = std::max(m.FormattedLast, p);
  std::int32_t first = INT32_MAX, lastLine = -1, delta = 0, count = 0;
  FormatParagraph(m, true, p, first, lastLine, delta, count, true, limit);
  // Cached line indexes of navigators no longer match the new lines.
  for (TStyledNavigator* nav : m.Navigators()) nav->Invalidate();
  ParInfo& par = L.GetPtr(p);
  if (delta != 0) {
    L.ShiftLines(p + 1, delta);
    L.totalLines += delta;
    if (!(par.flags & kParHidden)) L.visibleLines += delta;
  }
  return IsFullyFormatted(par);
}

}  // namespace

void FormatParagraphs(TStyledMemoModel& m, std::int32_t first, std::int32_t last) {
  TParagraphsList& L = m.Paragraphs();
  if (L.formatTo < 0) return;
  first = std::max(first, 0);
  last = std::min(last, L.Count() - 1);
  for (std::int32_t p = first; p <= last; ++p)
    if (!IsFullyFormatted(L.GetPtr(p))) FormatOne(m, p);
}

void FormatThrough(TStyledMemoModel& m, std::int32_t p, std::int32_t offset) {
  TParagraphsList& L = m.Paragraphs();
  if (L.formatTo < 0 || p < 0 || p >= L.Count()) return;
  const ParInfo& par = L.GetPtr(p);
  if (IsFullyFormatted(par)) return;
  // A line that ends at offset may be followed by the one the offset starts.
  if (IsPartlyFormatted(par) && ResumeOffset(par) > offset) return;
  TFormatLimit limit;
  if (IsLongRest(par)) limit.offset = offset < INT32_MAX ? offset + 1 : offset;
  FormatOne(m, p, limit);
}

void FormatView(TStyledMemoModel& m, std::int32_t firstLine, std::int32_t lastLine) {
  TParagraphsList& L = m.Paragraphs();
  if (L.formatTo < 0 || L.Count() == 0 || lastLine < firstLine) return;
  // What shows is highlighted, also where it is formatted already.
  if (m.HighlightThrough) m.HighlightThrough(L.ParAtLine(std::max(lastLine, 0)));
  if (L.formatTo < 0) return;
  for (std::int32_t p = L.ParAtLine(std::max(firstLine, 0)); p < L.Count(); ++p) {
    const ParInfo& par = L.GetPtr(p);
    if (par.firstLine > lastLine) break;
    if (IsFullyFormatted(par)) continue;
    const std::int32_t need = lastLine - par.firstLine + 1;
    if (CurrentLines(par) >= need) continue;
    TFormatLimit limit;
    if (IsLongRest(par)) limit.lines = need;
    FormatOne(m, p, limit);
  }
}

bool FormatPending(TStyledMemoModel& m, Clock* clock, std::int64_t budgetMs,
                   std::int32_t untilLine) {
  TParagraphsList& L = m.Paragraphs();
  if (L.formatTo < 0) return true;
  const std::int64_t deadline = clock ? clock->nowMs() + budgetMs : 0;
  std::int32_t p = std::max(L.formatFrom, 0);
  // Highlighting may widen the range as it goes.
  for (; p <= std::min(L.formatTo, L.Count() - 1); ++p) {
    const std::int32_t last = std::min(L.formatTo, L.Count() - 1);
    // Highlighting goes ahead of formatting, also over paragraphs that are
    // formatted already; it counts against the slice's time.
    if (m.HighlightThrough) {
      const std::int32_t frontier = L.parseFrontier;
      m.HighlightThrough(p);
      if (clock && L.parseFrontier != frontier && p < last && clock->nowMs() >= deadline &&
          IsFullyFormatted(L.GetPtr(p))) {
        L.formatFrom = p + 1;
        return false;
      }
    }
    const ParInfo& par = L.GetPtr(p);
    if (IsFullyFormatted(par)) continue;
    if (par.firstLine > untilLine) {
      L.formatFrom = p;
      return false;
    }
    bool complete = false;
    while (!complete) {
      TFormatLimit limit;
      if (IsLongRest(par)) {
        if (clock) limit.offset = ResumeOffset(par) + kPieceBytes;
        if (untilLine < INT32_MAX) {
          // Only as far as the line asked for.
          const std::int32_t need = untilLine - par.firstLine + 1;
          if (CurrentLines(par) >= need) {
            L.formatFrom = p;
            return false;
          }
          limit.lines = need;
        }
      }
      complete = FormatOne(m, p, limit);
      if (clock && clock->nowMs() >= deadline && (!complete || p < last)) {
        L.formatFrom = complete ? p + 1 : p;
        return false;
      }
    }
  }
  L.formatFrom = 0;
  L.formatTo = -1;
  return true;
}

// ---------------------------------------------------------------------------

TsmFormatThread::TsmFormatThread(Dispatcher& dispatcher, std::function<void()> wake)
    : dispatcher_(dispatcher), shared_(std::make_shared<Shared>()) {
  shared_->wake = std::move(wake);
  thread_ = std::thread([this] { Execute(); });
}

TsmFormatThread::~TsmFormatThread() { Stop(); }

void TsmFormatThread::Signal() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->signalled = true;
  }
  shared_->cv.notify_one();
}

void TsmFormatThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->terminated = true;
  }
  shared_->cv.notify_one();
  if (thread_.joinable()) thread_.join();
  shared_->wake = nullptr;
}

void TsmFormatThread::Execute() {
  const std::shared_ptr<Shared> s = shared_;
  for (;;) {
    std::uint64_t n = 0;
    {
      std::unique_lock<std::mutex> lock(s->mutex);
      s->cv.wait(lock, [&] { return s->signalled || s->terminated; });
      if (s->terminated) return;
      s->signalled = false;
      n = ++s->posted;
    }
    try {
      dispatcher_.post([s, n] {
        {
          std::lock_guard<std::mutex> lock(s->mutex);
          if (s->terminated || n != s->posted) return;
        }
        if (s->wake) s->wake();
      });
    } catch (const std::exception&) {
      // The dispatcher has shut down: nobody is left to wake.
      return;
    }
  }
}

}  // namespace ruz
