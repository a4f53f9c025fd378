#pragma once

// What a window says while the GUI thread waits for requests queued for the
// ECU to go out on a slow link (NotSentText says what became of those it
// dropped).

#include <string>

#include "ecu/link/EcuCommand.h"

namespace ruz {

namespace QueueWaitTexts {
constexpr const char* Caption = "Sending to the ECU";
constexpr const char* ClosingCaption = "Sending to the ECU before closing";
constexpr const char* End = "End the wait";
}  // namespace QueueWaitTexts

// The request on the wire by what the user did: "a map", "the parameters", ...
std::string QueuedRequestName(std::int32_t code);
// "Sending a map to the ECU (7 requests left)".
std::string QueueWaitText(const TQueueWaitState& state);
// Once the user ended the wait: "Ending the wait: the ECU is still taking a map".
std::string QueueWaitEndingText(const TQueueWaitState& state);

}  // namespace ruz
