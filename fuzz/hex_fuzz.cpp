// Feeds arbitrary text to the firmware HEX reader: it must raise its format
// or conversion error or give a sound image, never crash; the rows of a sound
// image then go through erase, write and read-back against a flash in memory.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "base/Exception.h"
#include "firmware/BootProtocol.h"
#include "firmware/HexParser.h"

namespace {

using namespace ruz;

// Answers the boot loader's commands from a flash of rows that behaves like
// the unit's: an erase clears an 8-row page (erase mode below 2) or one row,
// and a row written since its last erase must not be written again, as the
// new bits would be ANDed into the old.
class FlashChannel final : public ICommChannel {
 public:
  explicit FlashChannel(std::int32_t eraseMode) : pageErase_(eraseMode < 2) {}

  std::string GetImplementor() const override { return "TFlashChannel"; }
  bool IsOpen() const override { return true; }
  void CommSetActive(bool) override {}
  std::int32_t CommAvailable() override { return static_cast<std::int32_t>(rx_.size()); }
  std::string GetPortName() const override { return "USB"; }
  void SetPortName(const std::string&) override {}
  std::int32_t GetAuxSetting() const override { return 0; }
  std::int32_t GetTimeout() const override { return 0; }
  std::string GetErrorText() const override { return {}; }
  void SetAuxSetting(std::int32_t) override {}
  void SetTimeout(std::int32_t) override {}
  std::string CommReadLine() override { return {}; }
  void CommOpen(const std::string&, const std::string&, std::int32_t, std::int32_t) override {}
  std::int32_t CommWaitAvailable(std::int32_t) override { return CommAvailable(); }

  void CommWrite(std::span<const std::uint8_t> buf, bool) override {
    if (buf.size() < 4) std::abort();
    const std::uint32_t a = buf[1] | buf[2] << 8 | buf[3] << 16;
    if (a % 128 != 0 || a >= BootFirstUnprogrammable) std::abort();
    switch (buf[0]) {
      case BootCmdErase: {
        if (buf.size() != 4) std::abort();
        const std::uint32_t first = pageErase_ ? a - a % 1024 : a;
        for (std::uint32_t r = first; r < first + (pageErase_ ? 1024u : 128u); r += 128) {
          flash_[r].assign(BootRowBytes, 0xFF);
          clean_.insert(r);
        }
        break;
      }
      case BootCmdWrite:
        if (buf.size() != 4 + BootRowBytes) std::abort();
        if (clean_.erase(a) == 0) std::abort();  // written over old contents
        flash_[a].assign(buf.begin() + 4, buf.end());
        break;
      case BootCmdRead: {
        if (buf.size() != 4) std::abort();
        auto& row = flash_[a];
        row.resize(BootRowBytes, 0xFF);
        rx_.insert(rx_.end(), row.begin(), row.end());
        break;
      }
      default:
        std::abort();
    }
    rx_.push_back(buf[0]);
  }
  void CommRead(std::span<std::uint8_t> buf) override {
    if (buf.size() > rx_.size()) throw ETimeOutError("Time out on USB");
    std::copy_n(rx_.begin(), buf.size(), buf.begin());
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(buf.size()));
  }

 private:
  bool pageErase_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> flash_;
  std::set<std::uint32_t> clean_;  // erased and not written since
  std::vector<std::uint8_t> rx_;
};

// Gives every line that looks like a record the checksum it needs, so that
// the search gets past the checksum test to the addresses and the rows.
std::vector<std::string> RepairChecksums(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    if (line.size() < 11 || line.size() % 2 == 0 || line[0] != ':') continue;
    unsigned sum = 0;
    bool hex = true;
    for (std::size_t i = 1; i + 2 < line.size() && hex; i += 2) {
      const unsigned long v = std::strtoul(line.substr(i, 2).c_str(), nullptr, 16);
      hex = std::isxdigit(static_cast<unsigned char>(line[i])) &&
            std::isxdigit(static_cast<unsigned char>(line[i + 1]));
      sum += static_cast<unsigned>(v);
    }
    if (!hex) continue;
    static const char* digits = "0123456789ABCDEF";
    const unsigned cs = (0x100 - (sum & 0xFF)) & 0xFF;
    line[line.size() - 2] = digits[cs >> 4];
    line[line.size() - 1] = digits[cs & 0xF];
  }
  return lines;
}

void Check(const std::vector<std::string>& lines, std::int32_t eraseMode) {
  Tp33CodeRows image;
  bool sound = true;
  try {
    image.LoadHexFile(lines);
  } catch (const EFormatError&) {
    sound = false;
  } catch (const EConvertError&) {
    sound = false;
  }
  if (image.CurrentLine() < 0 || static_cast<std::size_t>(image.CurrentLine()) > lines.size())
    std::abort();
  std::set<std::uint32_t> numbers;
  for (std::int32_t i = 0; i < image.RowCount(); ++i) {
    const Tp33Row& row = image.Row(i);
    if (row.Words[0] != static_cast<std::uint16_t>(row.Number)) std::abort();
    if (!numbers.insert(row.Number).second) std::abort();
    if (image.IsErased(i)) std::abort();
  }
  if (!sound) return;

  image.SetEraseMode(eraseMode);
  FlashChannel port(eraseMode);
  for (std::int32_t i = 0; i < image.RowCount(); ++i) image.ProgramRow(port, i);
  for (std::int32_t i = 0; i < image.RowCount(); ++i) {
    // Only an upper word with bits above the 8 that travel can differ.
    const auto& w = image.Row(i).Words;
    bool wide = false;
    for (std::size_t k = 2; k < w.size(); k += 2) wide = wide || w[k] > 0xFF;
    try {
      image.VerifyRow(port, i);
    } catch (const Exception& e) {
      if (!wide || e.Message().rfind("Error at ", 0) != 0) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = SplitHexLines(text);
  const auto eraseMode = static_cast<std::int32_t>(size % 3);
  Check(lines, eraseMode);
  Check(RepairChecksums(lines), eraseMode);
  return 0;
}
