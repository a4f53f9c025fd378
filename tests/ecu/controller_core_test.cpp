/*
 * Tests how TController collects change bits and notifies its listeners. BeginUpdate and
 * AddChanges gather bits, and listeners are told once, when the outermost EndUpdate closes, after
 * which the change word is cleared. Each Listener records what it receives and may run an action
 * that calls back into the controller. That lets the tests cover listeners removed or added
 * mid-round, nested updates, and a listener that throws. The Core fixture owns a QueueDispatcher,
 * a controller built on it and a shared trace vector, to which listeners append their names in
 * call order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "base/Dispatcher.h"
#include "ecu/link/TController.h"

namespace ruz {
namespace {

class Listener : public IEcuListener {
 public:
  explicit Listener(std::string name, std::vector<std::string>* trace = nullptr)
      : name_(std::move(name)), trace_(trace) {}
  // The bits and name are recorded before the action runs, so seen and trace keep this call even
  // when the action throws or removes this listener.
  void EcuChanged(TController& sender, TEcuChanges changes) override {
    seen.push_back(changes);
    if (trace_) trace_->push_back(name_);
    if (action) action(sender, changes);
  }
  std::vector<TEcuChanges> seen;
  std::function<void(TController&, TEcuChanges)> action;

 private:
  std::string name_;
  // Not owned; when it is null the listener keeps no trace.
  std::vector<std::string>* trace_;
};

struct Core : ::testing::Test {
  QueueDispatcher dispatcher;
  TController c{dispatcher};
  std::vector<std::string> trace;

  // One complete bracket: with no outer bracket open, EndUpdate hands the bits to listeners at
  // once.
  void Notify(TEcuChanges bits) {
    c.BeginUpdate();
    c.AddChanges(bits);
    c.EndUpdate();
  }
};

TEST_F(Core, NestedUpdatesNotifyOnceWithTheUnion) {
  Listener l("l");
  c.AddListener(&l);
  c.BeginUpdate();
  c.AddChanges(ecLiveData);
  c.BeginUpdate();
  c.AddChanges(ecFileState);
  c.EndUpdate();
  EXPECT_TRUE(l.seen.empty());
  c.EndUpdate();
  EXPECT_EQ(l.seen, std::vector<TEcuChanges>{ecLiveData | ecFileState});
  // The change word is empty after delivery, so the next bracket starts from nothing.
  EXPECT_EQ(c.Changes(), 0);
  // A surplus EndUpdate does not drive the counter negative.
  c.EndUpdate();
  EXPECT_EQ(c.UpdateCount(), 0);
  c.BeginUpdate();
  EXPECT_EQ(c.UpdateCount(), 1);
  c.EndUpdate();
}

TEST_F(Core, ModifiedFollowsParamsLayoutAndMapsInvalid) {
  struct Case {
    TEcuChanges bits;
    bool modified;
  };
  // Only parameter, layout and invalid-map bits set Modified; live data, connection, identity and
  // file state leave it false.
  const Case cases[] = {{ecLiveData, false},  {ecConnection | ecIdentity, false},
                        {ecFileState, false}, {ecParams, true},
                        {ecLayout, true},     {ecMapsInvalid, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bits);
    // Reset before each case so one case's result cannot carry into the next.
    c.SetModified(false);
    Notify(k.bits);
    EXPECT_EQ(c.Modified(), k.modified);
  }
}

TEST_F(Core, RemovingDuringANotificationSkipsNobody) {
  Listener a("a", &trace), b("b", &trace), d("d", &trace);
  c.AddListener(&a);
  c.AddListener(&b);
  c.AddListener(&d);
  a.action = [&](TController& s, TEcuChanges) { s.RemoveListener(&a); };  // itself
  Notify(ecLiveData);
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "b", "d"}));
  trace.clear();
  // From here on b removes d before d is reached, so d is skipped in that same round and only b is
  // heard, since a is already gone.
  b.action = [&](TController& s, TEcuChanges) { s.RemoveListener(&d); };  // the next one
  Notify(ecLiveData);
  EXPECT_EQ(trace, (std::vector<std::string>{"b"}));
  trace.clear();
  Notify(ecLiveData);
  EXPECT_EQ(trace, (std::vector<std::string>{"b"}));
}

TEST_F(Core, ListenerAddedDuringANotificationWaitsForTheNext) {
  Listener a("a", &trace), late("late", &trace);
  c.AddListener(&a);
  a.action = [&](TController& s, TEcuChanges) {
    s.AddListener(&late);
    a.action = nullptr;
  };
  Notify(ecLiveData);
  // late was added mid-round but is not called until the next notification.
  EXPECT_EQ(trace, (std::vector<std::string>{"a"}));
  trace.clear();
  Notify(ecLiveData);
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "late"}));
}

TEST_F(Core, RemovingAListenerAddedTwiceRemovesBoth) {
  Listener a("a", &trace);
  c.AddListener(&a);
  // The same pointer is registered twice; one RemoveListener drops both entries.
  c.AddListener(&a);
  c.RemoveListener(&a);
  Notify(ecLiveData);
  EXPECT_TRUE(trace.empty());
}

// A nested notification (a listener that opens and ends an update of its
// own) must not compact the list under the outer loop.
TEST_F(Core, NestedNotificationWithRemovalSkipsNobody) {
  Listener a("a", &trace), b("b", &trace), d("d", &trace);
  c.AddListener(&a);
  c.AddListener(&b);
  c.AddListener(&d);
  b.action = [&](TController& s, TEcuChanges ch) {
    // This guard ends the recursion: the inner notification carries ecParams, and b does nothing
    // then.
    if (ch & ecParams) return;
    s.RemoveListener(&a);
    s.BeginUpdate();
    s.AddChanges(ecParams);
    s.EndUpdate();
  };
  Notify(ecLiveData);
  // Outer: a, b (inner: b, d), then d.
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "b", "b", "d", "d"}));
  trace.clear();
  b.action = nullptr;
  Notify(ecLiveData);
  // a stays removed after the nested round.
  EXPECT_EQ(trace, (std::vector<std::string>{"b", "d"}));
}

TEST_F(Core, ReentrantEndUpdateRenotifiesTheOuterBits) {
  Listener a("a");
  c.AddListener(&a);
  a.action = [&](TController& s, TEcuChanges ch) {
    if (ch & ecParams) return;
    s.BeginUpdate();
    s.AddChanges(ecParams);
    s.EndUpdate();
  };
  Notify(ecConnection);
  // The inner EndUpdate runs while ecConnection is still in the change word, so the second notice
  // carries both bits, not ecParams alone.
  EXPECT_EQ(a.seen, (std::vector<TEcuChanges>{ecConnection, ecConnection | ecParams}));
  EXPECT_EQ(c.Changes(), 0);
}

// A listener that raises keeps the others from nothing: a window that missed
// a connection notice would show "not connected" until the next one.
TEST_F(Core, ChangeWordIsClearedAlsoWhenAListenerRaises) {
  Listener a("a", &trace), b("b", &trace);
  c.AddListener(&a);
  c.AddListener(&b);
  // Throws on every call until its action is reset below.
  a.action = [](TController&, TEcuChanges) { throw Exception("listener failed"); };
  c.BeginUpdate();
  c.AddChanges(ecParams);
  try {
    c.EndUpdate();
    FAIL() << "the exception must reach the caller";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "listener failed");
  }
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "b"}));  // b hears it all the same
  EXPECT_EQ(b.seen.back(), ecParams);
  // Both the change word and the update count are back at zero after the throw, so the next
  // bracket behaves normally.
  EXPECT_EQ(c.Changes(), 0);
  EXPECT_EQ(c.UpdateCount(), 0);
  a.action = nullptr;
  trace.clear();
  Notify(ecLiveData);
  EXPECT_EQ(b.seen.back(), ecLiveData);  // the old bits do not come back
}

TEST(ControllerStatic, HighestBit) {
  struct Case {
    std::int16_t value;
    std::int32_t bit;
  };
  // The highest set bit of a positive value, e.g. 0x0003 gives 1 and 0x7FFF gives 14; zero and
  // negative values, including 0x8000 as int16, give -1.
  const Case cases[] = {{0x0100, 8}, {0, -1},      {1, 0},
                        {0x0003, 1}, {0x7FFF, 14}, {static_cast<std::int16_t>(0x8000), -1},
                        {-1, -1}};
  for (const Case& k : cases) EXPECT_EQ(TController::HighestBit(k.value), k.bit) << k.value;
}

TEST_F(Core, EngineCommandsNeedATurningEngine) {
  // Stopped (run state 0) and not connected: nothing is sent, nothing raised.
  c.StopEngine();
  c.RunEngine();
  // Neither command created a communication thread.
  EXPECT_EQ(c.CommThread(), nullptr);
}

}  // namespace
}  // namespace ruz
