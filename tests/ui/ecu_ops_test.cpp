/*
 * Checks that the ecuops helpers reach a controller's operations whichever form they take, and
 * that an ECU already burned with the current settings is burned again only after a yes.
 * FullController counts burns and keeps the pull-ups it receives, so each forwarded call shows in
 * its fields. ReturningText offers the other text getter, one that returns the string. Answers
 * replays queued yes/no replies in order and records every question asked.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ui/EcuOps.h"

namespace ruz {
namespace {

// A controller that has the operations the main window waits for, in both
// forms a text getter may take.
struct FullController {
  bool burned = false;
  int burns = 0;
  std::vector<double> pullups;
  bool Burned() const { return burned; }
  void Burn() { ++burns; }
  // This getter fills an out-parameter; ChannelText must give the same result from it as from
  // ReturningText's returned string.
  void GetChannelText(std::uint8_t channel, std::uint8_t unit, std::string& text) {
    text = std::to_string(channel) + "/" + std::to_string(unit);
  }
  void SetPullups(std::span<const double> g) { pullups.assign(g.begin(), g.end()); }
  bool ConfigSameAsFile() const { return false; }
  float GetChannelValue(std::uint8_t) { return 0; }
  std::int32_t GetModel() const { return 8; }
};

struct ReturningText {
  std::string GetChannelText(std::uint8_t channel, std::uint8_t) const {
    return "c" + std::to_string(channel);
  }
};

class Answers final : public IUserPrompts {
 public:
  std::deque<bool> Yes;
  std::vector<std::string> Asked;
  bool Confirm(const std::string& text) override {
    Asked.push_back(text);
    const bool y = Yes.front();
    Yes.pop_front();
    return y;
  }
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
  void ShowError(const std::string&) override {}
};

TEST(EcuOps, ForwardsToTheControllersOperations) {
  FullController c;
  EXPECT_EQ(ecuops::ChannelText(c, 2, 1), "2/1");
  ReturningText r;
  EXPECT_EQ(ecuops::ChannelText(r, 27, 0), "c27");
  ecuops::SetPullups(c, {0.001, 0});
  EXPECT_EQ(c.pullups, (std::vector<double>{0.001, 0}));
  EXPECT_FALSE(ecuops::ConfigSameAsFile(c));
  ecuops::Burn(c);
  EXPECT_EQ(c.burns, 1);
}

TEST(EcuOps, BurnedEcuIsBurnedAgainOnlyOnYes) {
  FullController c;
  Answers prompts;
  EXPECT_TRUE(ecuops::BurnConfirmed(c, prompts));  // not burned: no question
  EXPECT_TRUE(prompts.Asked.empty());
  c.burned = true;
  // Answers are taken from the front, so the first question is refused and the second accepted.
  prompts.Yes = {false, true};
  // The refused question makes BurnConfirmed report false; the accepted one on the next call gives
  // true.
  EXPECT_FALSE(ecuops::BurnConfirmed(c, prompts));
  EXPECT_TRUE(ecuops::BurnConfirmed(c, prompts));
  ASSERT_EQ(prompts.Asked.size(), 2u);
  EXPECT_EQ(prompts.Asked[0], "Ecu is already burned with current settings.  Proceed anyway?");
}

}  // namespace
}  // namespace ruz
