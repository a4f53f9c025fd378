#pragma once

#include <cstddef>
#include <cstdint>

namespace ruz {

// Time constants of the communication thread, in ms.
struct TCommTimings {
  std::int32_t PeriodMs = 200;     // poll period, and the slot of the first identify request
  std::int32_t OpenRetryMs = 500;  // sleep after a failed open
  std::int32_t ReplyMs = 350;      // a reply of known length must be complete by then
};

// What one poll cycle reads: the ECU's memory image and its input words.
constexpr std::size_t kMemoryImageSize = 418;
constexpr std::size_t kMaxInputWords = 16;

}  // namespace ruz
