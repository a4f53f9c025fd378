// Feeds arbitrary bytes to the configuration reply parser as the body the
// ECU announced: it must never read outside them, and a record built from
// what it found must parse back to the same fields.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "ecu/model/ConfigRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ruz;
  // A copy of exactly the announced size, so a read past it is caught.
  const std::vector<std::uint8_t> body(data, data + size);
  const TConfigReply r = ParseConfigReply(body);
  if (!r.MagicRead && (r.IdA || r.Conductances || r.Description)) std::abort();
  if (r.Conductances && r.Conductances->size() * 4 > size) std::abort();
  if (r.Description && r.Description->size() > 255) std::abort();
  if (!r.Description) return 0;

  // Every field was read: the record a burn would write carries them back.
  TBurnRecordFields f;
  f.IdA = *r.IdA;
  f.Full = true;
  f.Conductances = *r.Conductances;
  f.IdB = *r.IdB;
  f.IdC = *r.IdC;
  f.TimeStamp = *r.TimeStamp;
  f.Description = *r.Description;
  const std::vector<std::uint8_t> record = EncodeBurnRecord(f, false);
  if (record.size() % 2 != 0) std::abort();
  const TConfigReply back = ParseConfigReply(std::span(record).subspan(2));
  if (back.IdA != r.IdA || back.IdB != r.IdB || back.IdC != r.IdC) std::abort();
  if (back.Conductances->size() != r.Conductances->size() ||
      (!r.Conductances->empty() && std::memcmp(back.Conductances->data(), r.Conductances->data(),
                                               r.Conductances->size() * sizeof(float)) != 0))
    std::abort();
  if (std::memcmp(&*back.TimeStamp, &*r.TimeStamp, sizeof(double)) != 0) std::abort();
  if (*back.Description != r.Description->substr(0, kBurnDescriptionMax)) std::abort();
  return 0;
}
