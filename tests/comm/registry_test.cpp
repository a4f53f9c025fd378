/*
 * Tests the registry that maps class names to factories for communication channels.
 * RegisterCommClass stores a factory under a name, and CommClassList reports the names in the
 * order they were registered. CreateCommChannel looks a name up without regard to case, calls the
 * factory and sets the port name on the new channel. RegisterCommClasses adds the program's serial
 * ("COM") and HID classes and can be called again without adding duplicates. Registrations persist
 * across tests in the process, and each test uses its own class names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "comm/CommClasses.h"
#include "comm/rcComm.h"

namespace ruz {
namespace {

// A channel that only records what the registry does with it.
class RecordingChannel final : public ICommChannel {
 public:
  // The tag is returned as the implementor, so a test can tell which factory built a channel.
  explicit RecordingChannel(std::string tag) : tag_(std::move(tag)) {}
  std::string GetImplementor() const override { return tag_; }
  bool IsOpen() const override { return false; }
  void CommSetActive(bool) override {}
  std::int32_t CommAvailable() override { return 0; }
  std::string GetPortName() const override { return port_; }
  void SetPortName(const std::string& name) override {
    port_ = name;
    // Counting these calls lets a test check that creating a channel sets the port name exactly
    // once.
    ++portSets_;
  }
  std::int32_t GetAuxSetting() const override { return 0; }
  std::int32_t GetTimeout() const override { return 0; }
  std::string GetErrorText() const override { return ""; }
  void SetAuxSetting(std::int32_t) override {}
  void SetTimeout(std::int32_t) override {}
  void CommRead(std::span<std::uint8_t>) override {}
  std::string CommReadLine() override { return ""; }
  void CommWrite(std::span<const std::uint8_t>, bool) override {}
  void CommOpen(const std::string&, const std::string&, std::int32_t, std::int32_t) override {}
  std::int32_t CommWaitAvailable(std::int32_t) override { return 0; }

  int portSets_ = 0;

 private:
  std::string tag_;
  std::string port_;
};

// Returns a factory that increments made each time it builds a channel, so a test can count how
// often the registry called it.
CommChannelFactory Counting(const std::string& tag, int& made) {
  return [tag, &made] {
    ++made;
    return std::make_shared<RecordingChannel>(tag);
  };
}

// Counts exact, case-sensitive matches, which shows which spelling of a name the registry stored.
std::size_t CountName(const std::string& name) {
  const auto names = CommClassList();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

TEST(CommRegistry, TheProgramsClassesComeFirstInOrderAndOnlyOnce) {
  RegisterCommClasses();
  const auto names = CommClassList();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "COM");
  EXPECT_EQ(names[1], "HID");
  // A second call changes nothing: the list compares equal to the one taken before.
  RegisterCommClasses();
  EXPECT_EQ(CommClassList(), names);
}

TEST(CommRegistry, CreatesTheSerialChannelClosedWithItsPortName) {
  RegisterCommClasses();
  for (const char* name : {"COM", "com", "Com"}) {
    ICommChannelPtr ch = CreateCommChannel(name, "/dev/ttyUSB0");
    ASSERT_NE(ch, nullptr) << name;
    EXPECT_EQ(ch->GetImplementor(), "TSCommThread") << name;
    EXPECT_EQ(ch->GetPortName(), "/dev/ttyUSB0") << name;
    EXPECT_FALSE(ch->IsOpen()) << name;
  }
}

// The HID channel keeps the name it is created with but always calls its
// port "USB".
TEST(CommRegistry, CreatesTheHidChannelClosed) {
  RegisterCommClasses();
  for (const char* name : {"HID", "hid"}) {
    ICommChannelPtr ch = CreateCommChannel(name, "/dev/ttyUSB0");
    ASSERT_NE(ch, nullptr) << name;
    EXPECT_EQ(ch->GetImplementor(), "THIDComm") << name;
    EXPECT_EQ(ch->GetPortName(), "USB") << name;
    EXPECT_FALSE(ch->IsOpen()) << name;
  }
}

// The first registration of a name wins, whatever the case of the second;
// lookups ignore case and an unknown name creates nothing.
TEST(CommRegistry, FirstRegistrationWinsAndLookupIgnoresCase) {
  int first = 0, second = 0;
  RegisterCommClass(Counting("first", first), "DupTest");
  // Both later names differ from the first only in case, so they are dropped and their factory
  // never runs.
  RegisterCommClass(Counting("second", second), "DUPTEST");
  RegisterCommClass(Counting("second", second), "duptest");
  EXPECT_EQ(CountName("DupTest"), 1u);
  EXPECT_EQ(CountName("DUPTEST") + CountName("duptest"), 0u);

  struct Case {
    const char* className;
    bool found;
  } cases[] = {{"DupTest", true}, {"duptest", true},   {"DUPTEST", true},
               {"DupTes", false}, {"DupTest ", false}, {"", false}};
  int expectFirst = 0;
  for (const Case& c : cases) {
    ICommChannelPtr ch = CreateCommChannel(c.className, "port-1");
    if (c.found) {
      ++expectFirst;
      ASSERT_NE(ch, nullptr) << c.className;
      EXPECT_EQ(ch->GetImplementor(), "first") << c.className;
      auto* rec = dynamic_cast<RecordingChannel*>(ch.get());
      ASSERT_NE(rec, nullptr);
      EXPECT_EQ(rec->GetPortName(), "port-1");
      EXPECT_EQ(rec->portSets_, 1);
    } else {
      EXPECT_EQ(ch, nullptr) << c.className;
    }
    // expectFirst counts the hits so far. first must equal it after every case, which shows the
    // factory runs once for each successful create and never for a miss.
    EXPECT_EQ(first, expectFirst) << c.className;
    EXPECT_EQ(second, 0) << c.className;
  }
}

TEST(CommRegistry, AFactoryThatMakesNothingYieldsNull) {
  // This factory is registered, but the empty pointer it returns makes creation yield null.
  RegisterCommClass([] { return ICommChannelPtr{}; }, "EmptyTest");
  EXPECT_EQ(CreateCommChannel("EmptyTest", "x"), nullptr);
  // An empty std::function is not registered at all, so the name is absent from the list and a
  // lookup finds nothing.
  RegisterCommClass(CommChannelFactory{}, "NoFactoryTest");
  EXPECT_EQ(CountName("NoFactoryTest"), 0u);
  EXPECT_EQ(CreateCommChannel("NoFactoryTest", "x"), nullptr);
}

}  // namespace
}  // namespace ruz
