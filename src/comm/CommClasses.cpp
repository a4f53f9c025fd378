/*
 * Registers the factories that make the COM and HID communication classes, each under its name.
 */
#include "comm/CommClasses.h"

#include <memory>

#include "comm/HIDComm.h"
#include "comm/SComm.h"
#include "comm/rcComm.h"

namespace ruz {

void RegisterCommClasses() {
  RegisterCommClass([] { return std::make_shared<TSCommThread>(); }, "COM");
  RegisterCommClass([] { return std::make_shared<THIDComm>(); }, "HID");
}

}  // namespace ruz
