/*
 * Keeps a process-wide list of channel classes, each a name with a factory, and creates channels
 * by class name. Names match without regard to ASCII case, the first registration of a name wins,
 * and a factory is copied out under the mutex and called only after the mutex is released.
 */
#include "comm/rcComm.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace ruz {

namespace {

struct CommClass {
  std::string name;
  CommChannelFactory factory;
};

struct Registry {
  std::mutex m;  // guards classes; registration and creation may come from any thread
  std::vector<CommClass> classes;
};

// A function-local static, so the registry exists at its first use from any thread.
Registry& registry() {
  static Registry r;
  return r;
}

// Only A-Z are folded, whatever the locale, so "thidcomm" matches "THIDComm".
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

}  // namespace

std::vector<std::string> CommClassList() {
  Registry& r = registry();
  std::lock_guard lock(r.m);
  std::vector<std::string> names;
  names.reserve(r.classes.size());
  for (const CommClass& c : r.classes) names.push_back(c.name);
  return names;
}

void RegisterCommClass(CommChannelFactory factory, const std::string& name) {
  if (!factory) return;
  Registry& r = registry();
  std::lock_guard lock(r.m);
  for (const CommClass& c : r.classes) {
    // An existing name keeps its factory; the later one is dropped.
    if (SameName(c.name, name)) return;
  }
  r.classes.push_back({name, std::move(factory)});
}

ICommChannelPtr CreateCommChannel(const std::string& className, const std::string& portName) {
  CommChannelFactory factory;
  {
    Registry& r = registry();
    std::lock_guard lock(r.m);
    for (const CommClass& c : r.classes) {
      if (SameName(c.name, className)) {
        factory = c.factory;
        break;
      }
    }
  }
  if (!factory) return nullptr;
  // The factory runs outside the lock: a channel's constructor may register
  // or look up classes itself.
  ICommChannelPtr channel = factory();
  // A null from the factory is returned as it is, with no port name set.
  if (channel) channel->SetPortName(portName);
  return channel;
}

}  // namespace ruz
