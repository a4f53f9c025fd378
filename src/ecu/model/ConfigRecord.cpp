/*
 * Reads and writes the burn record. ParseConfigReply walks a reply body one field at a time and
 * stops at the first field that does not fit. EncodeBurnRecord builds the same field layout behind
 * a two-byte length word, which it fills in after the fields. FirmwareVersionOf turns an identity
 * line into a number, and DayCount and LocalDayCountNow give a date as days since 1899-12-30 with
 * the time of day as the fraction.
 */
#include "ecu/model/ConfigRecord.h"

#include <algorithm>
#include <ctime>

#include "base/ByteOrder.h"

namespace ruz {

TConfigReply ParseConfigReply(std::span<const std::uint8_t> body) {
  TConfigReply r;
  LeReader in(body);
  const auto fits = [&](std::size_t n) { return in.remaining() >= n; };

  // The magic alone wants more than its own size.
  if (!(in.remaining() > 4)) return r;
  // A wrong magic leaves MagicRead false and every later field empty.
  if (in.u32() != kBurnRecordMagic) return r;
  r.MagicRead = true;

  if (!fits(16)) return r;
  r.IdA = Guid::FromBytes(in.bytes(16).data());

  if (!fits(2)) return r;
  const std::int16_t n = in.i16();
  // CountRead is set before the count is checked, so a negative count, or one the body cannot
  // hold, still shows as read while Conductances stays empty.
  r.CountRead = true;
  // One field of 4 n bytes: a count the reply cannot hold ends the parse
  // before anything is allocated for it.
  if (n < 0 || !fits(4 * static_cast<std::size_t>(n))) return r;
  std::vector<float> conductances;
  conductances.reserve(static_cast<std::size_t>(n));
  for (std::int16_t i = 0; i < n; ++i) conductances.push_back(in.f32());
  r.Conductances = std::move(conductances);

  if (!fits(16)) return r;
  r.IdB = Guid::FromBytes(in.bytes(16).data());
  if (!fits(16)) return r;
  r.IdC = Guid::FromBytes(in.bytes(16).data());
  if (!fits(8)) return r;
  r.TimeStamp = in.f64();
  if (!fits(1)) return r;
  const std::size_t t = in.u8();
  // A description shorter than its length byte says is kept with the bytes present: t = 10 with 6
  // bytes left gives 6 characters.
  const auto text = in.bytes(std::min(t, in.remaining()));
  r.Description = std::string(text.begin(), text.end());
  return r;
}

std::vector<std::uint8_t> EncodeBurnRecord(const TBurnRecordFields& f, bool bigEndian) {
  std::vector<std::uint8_t> out{0, 0};  // the length, written last
  LeWriter w(out);
  w.u32(kBurnRecordMagic);
  w.bytes(f.IdA.ToBytes());
  std::uint8_t t = 0;
  // A record that is not Full holds only the magic and IdA after the length word.
  if (f.Full) {
    w.i16(static_cast<std::int16_t>(f.Conductances.size()));
    for (const float g : f.Conductances) w.f32(g);
    w.bytes(f.IdB.ToBytes());
    w.bytes(f.IdC.ToBytes());
    w.f64(f.TimeStamp);
    const std::string_view text = std::string_view(f.Description).substr(0, kBurnDescriptionMax);
    t = static_cast<std::uint8_t>(text.size());
    w.u8(t);
    w.bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  // Taking 16 bytes per id, as the parser does, a full record with n conductances and a t-byte
  // description is 65 + 4n + t bytes, which is odd whenever t is even. So t = 0 gets one pad byte
  // of value 0.
  if (out.size() % 2 != 0) w.u8(t);
  std::vector<std::uint8_t> length;
  // The length counts the bytes after the word itself, pad included, and is written into the
  // placeholder only now that the size is known.
  PutWord(length, static_cast<std::uint16_t>(out.size() - 2), bigEndian);
  out[0] = length[0];
  out[1] = length[1];
  return out;
}

std::int32_t FirmwareVersionOf(std::string_view line) {
  constexpr std::size_t kPrefix = 6;
  // A line of six characters or fewer has nothing after the prefix.
  if (line.size() <= kPrefix) return 0;
  const std::size_t r = line.find('R', kPrefix);
  // The R must be followed by at least three characters: r+1 through r+3 must exist.
  if (r == std::string_view::npos || line.size() - r - 1 < 3) return 0;
  // Given "R1.05", the major is 1 and the minor text "05" gives 5, so the result is 105.
  const std::int32_t major = static_cast<unsigned char>(line[r + 1]) - '0';
  // The third and fourth characters after the R, as far as they exist.
  const std::string_view minorText = line.substr(r + 3, 2);
  std::int32_t minor = 0;
  for (const char ch : minorText) {
    if (ch < '0' || ch > '9') {
      // Any non-digit makes the minor 0, so "R1.x" gives 100.
      minor = 0;
      break;
    }
    minor = minor * 10 + (ch - '0');
  }
  return major * 100 + minor;
}

double DayCount(std::chrono::year_month_day date, std::int64_t msOfDay) {
  using namespace std::chrono;
  // 1899-12-30 is day 0, so 1900-01-01 is day 2.
  const auto days = (sys_days{date} - sys_days{year{1899} / December / 30}).count();
  // Noon adds 43200000 / 86400000 = 0.5.
  return static_cast<double>(days) + static_cast<double>(msOfDay) / 86400000.0;
}

double LocalDayCountNow() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&secs, &local);
  // Milliseconds come from the clock value; the rest comes from the local broken-down time.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const year_month_day date{year{local.tm_year + 1900},
                            month{static_cast<unsigned>(local.tm_mon + 1)},
                            day{static_cast<unsigned>(local.tm_mday)}};
  const std::int64_t msOfDay =
      ((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000LL + ms;
  return DayCount(date, msOfDay);
}

}  // namespace ruz
