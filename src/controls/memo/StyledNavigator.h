#pragma once

// A cursor into a memo's text. It holds one absolute position (every
// paragraph break counts two characters, CR then LF) and caches what is
// costly to find from it: the paragraph, the offset in it, the display line
// and the highlighter state in force. GUI thread only.

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

#include "controls/memo/LineLayout.h"
#include "controls/memo/MemoSupport.h"

namespace ruz {

class TStyledMemoModel;
struct ParInfo;

using TCharSet = std::bitset<256>;
TCharSet MakeCharSet(std::string_view chars);

class TStyledNavigator {
 public:
  // memo may be null for a scratch navigator that gets one later.
  explicit TStyledNavigator(TStyledMemoModel* memo);
  ~TStyledNavigator();
  TStyledNavigator(const TStyledNavigator&) = delete;
  TStyledNavigator& operator=(const TStyledNavigator&) = delete;

  TStyledMemoModel* Memo() const { return memo_; }
  void SetMemo(TStyledMemoModel* memo);

  // Inside a replaced range: move to its end (true) or its start.
  bool toUpperEnd = false;
  // The memo frees the navigator with the text it stands in.
  bool freeWithText = false;
  // Called from the destructor.
  std::function<void(TStyledNavigator&)> onDestroy;

  void Assign(const TStyledNavigator& other);
  void Invalidate();

  std::int32_t GetPos() const { return pos_; }
  void SetPos(std::int32_t pos);
  std::int32_t GetParIndex();
  ParInfo& GetPar();
  std::int32_t GetParOffset();
  void SetParIndex(std::int32_t i);
  void SetParOffset(std::int32_t n);
  char GetChar();
  // count characters from the position on, CR LF for every break.
  std::string GetText(std::int32_t count);

  std::int32_t GetLineIndex();
  std::int32_t GetDisplayLine();
  void SetDisplayLine(std::int32_t line);
  std::int32_t GetVisibleLine();
  std::int32_t SetVisibleLine(std::int32_t line);
  std::int32_t GetLineColumn();
  void SetLineColumn(std::int32_t n);
  std::string GetLineText();

  void WordLeft(const TCharSet& delims);
  void WordRight(const TCharSet& delims);
  void WordEnd(const TCharSet& delims);
  void WordStart(const TCharSet& delims);

  std::int32_t GetStateIndex();
  void SetStateIndex(std::int32_t i);
  const DynInfo& CurrentState();
  // The shared start state when no record of the paragraph is in force, else
  // a copy of the record in force; null for the default.
  DynInfoPtr CurrentStatePtr();
  void CopyState(DynInfo& out);
  void InsertState(const DynInfo& info);
  void DeleteState();
  void SkipStatesHere();
  bool PrevState(std::int32_t limit);
  bool StepBackState() { return PrevState(0); }
  bool NextState(std::int32_t limit);
  std::uint8_t StyleAtPos();
  // Opens the collapsed region in force at the position; returns whether one
  // was opened.
  bool ExpandRegion();
  void ExpandRegions();

  std::int32_t GetPixelY();
  std::int32_t GetPixelX();
  void SetPixelX(std::int32_t x);
  TMemoPoint GetXY();
  void SetXY(TMemoPoint pt);
  std::int32_t GetCharWidth();

 private:
  friend class TStyledMemoModel;

  TStyledMemoModel& M() const;
  void Resolve();
  std::int32_t ComputeStateIndex(const ParInfo& par, std::int32_t offset) const;
  std::int32_t ComputeLineIndex(const ParInfo& par, std::int32_t offset) const;
  LineInfo CurrentLine();
  // The current line as painting lays it out.
  const TLineLayout& LaidOutLine();

  TStyledMemoModel* memo_;
  std::int32_t pos_ = 0;
  std::int32_t parIndex_ = -1;
  std::int32_t offset_ = -1;
  std::int32_t stateIndex_ = -1;
  std::int32_t line_ = -1;
};

}  // namespace ruz
