#pragma once

#include <exception>
#include <functional>

namespace ruz {

// Hears how a request to the ECU ended, on the GUI thread: with nullptr once
// the ECU acknowledged it (its last echo came back), with the error when
// sending failed or the request was dropped unsent.
using TCommDone = std::function<void(std::exception_ptr)>;

}  // namespace ruz
