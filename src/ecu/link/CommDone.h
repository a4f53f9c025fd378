#pragma once

#include <exception>
#include <functional>

namespace ruz {

// Hears how a request to the ECU ended, on the GUI thread: with nullptr once
// the ECU acknowledged it (its last echo came back), with the error when
// sending failed or the request was dropped unsent.
using TCommDone = std::function<void(std::exception_ptr)>;

// One done for a request that stands for two (a queued write merged into a
// later one): it tells a, then b, the same outcome. Either may be empty.
TCommDone ChainDone(TCommDone a, TCommDone b);

}  // namespace ruz
