#pragma once

namespace ruz {

// Registers the program's channel classes: "COM" (TSCommThread), then "HID".
// Called once from main() and from tests; calling it again changes nothing.
void RegisterCommClasses();

}  // namespace ruz
