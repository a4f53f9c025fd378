#pragma once

#include <functional>
#include <string>
#include <vector>

#include "comm/ICommChannel.h"

namespace ruz {

// Creates a new, closed channel of one class.
using CommChannelFactory = std::function<ICommChannelPtr()>;

// The registered class names, in the order of registration.
std::vector<std::string> CommClassList();

// Adds name unless it is registered already (names compare without regard to
// ASCII case); a second registration of a name is ignored. Classes are
// registered explicitly at start-up (RegisterCommClasses), never by static
// objects, which the linker drops from a static library.
void RegisterCommClass(CommChannelFactory factory, const std::string& name);

// A new channel of the class registered as className, with its port name
// set; null when no such class is registered (nothing is created then).
ICommChannelPtr CreateCommChannel(const std::string& className, const std::string& portName);

}  // namespace ruz
