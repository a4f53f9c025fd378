// The simulated ECU's parameter words and its burn.
#include <optional>

#include "sim/SimEcu.h"

namespace ruz::sim {

namespace {

// A fresh ignition unit: TDC at 0.15555 teeth, sidestand safety on, soft
// cut-off 10500 rpm, hard cut-off 11000 rpm, no alternate cut-off.
const std::vector<std::uint16_t> kFactoryParams = {637, 0x0001, 7340, 7690, 0, 0};

// Any byte will do: the PC only waits for one.
constexpr std::uint8_t kBurnAck = 0x06;

}  // namespace

void SimEcu::InstallParamCommands() {
  params_ = kFactoryParams;
  burnedParams_ = kFactoryParams;
  // Read parameters: 0, n; n words, low byte first on every model.
  SetHandler(0x33, 2, [](SimEcu& e, std::span<const std::uint8_t> p) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < p[1]; ++i) {
      const std::uint16_t w = i < e.params_.size() ? e.params_[i] : 0;
      out.push_back(static_cast<std::uint8_t>(w));
      out.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return out;
  });
  // Write parameters: 0, n, then n words in the ECU's byte order.
  SetHandler(
      0x31,
      [](std::span<const std::uint8_t> p) -> std::optional<std::size_t> {
        if (p.size() < 2) return std::nullopt;
        return 2 + 2 * static_cast<std::size_t>(p[1]);
      },
      [](SimEcu& e, std::span<const std::uint8_t> p) {
        const std::size_t n = p[1];
        if (e.params_.size() < n) e.params_.resize(n, 0);
        const bool be = e.BigEndian();
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint8_t a = p[2 + 2 * i];
          const std::uint8_t b = p[3 + 2 * i];
          e.params_[i] =
              be ? static_cast<std::uint16_t>(a << 8 | b) : static_cast<std::uint16_t>(b << 8 | a);
        }
        return std::vector<std::uint8_t>{};
      });
  // Burn: the length word (ECU order) and the record, kept verbatim for the
  // configuration reply; the working parameters become permanent.
  SetHandler(0x28, LengthWordPlus(0, 0), [](SimEcu& e, std::span<const std::uint8_t> p) {
    e.configRecord_.assign(p.begin() + 2, p.end());
    e.burnedParams_ = e.params_;
    ++e.burns_;
    if (e.onBurn_) e.onBurn_();
    return std::vector<std::uint8_t>{kBurnAck};
  });
}

void SimEcu::SetParams(std::vector<std::uint16_t> words) {
  std::lock_guard lk(m_);
  params_ = words;
  burnedParams_ = std::move(words);
}

std::vector<std::uint16_t> SimEcu::Params() const {
  std::lock_guard lk(m_);
  return params_;
}

std::vector<std::uint16_t> SimEcu::BurnedParams() const {
  std::lock_guard lk(m_);
  return burnedParams_;
}

void SimEcu::PowerCycle() {
  std::lock_guard lk(m_);
  params_ = burnedParams_;
  if (onPowerCycle_) onPowerCycle_();
}

void SimEcu::SetStoreHooks(std::function<void()> onBurn, std::function<void()> onPowerCycle) {
  std::lock_guard lk(m_);
  onBurn_ = std::move(onBurn);
  onPowerCycle_ = std::move(onPowerCycle);
}

std::size_t SimEcu::BurnCount() const {
  std::lock_guard lk(m_);
  return burns_;
}

}  // namespace ruz::sim
