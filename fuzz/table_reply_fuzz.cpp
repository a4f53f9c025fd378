// Feeds arbitrary bytes as a 0x25 table reply, header and cells, into each
// map the ECU's tables fill: decoding must never read outside the reply nor
// crash, must keep the map's shape, and must leave no cell that is not a
// number.
//
// Input: byte 0 the table id, byte 1 the map id, byte 2 the conversion
// settings, byte 3 the coolant sensor, then the 8-byte header and the cells.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "base/Exception.h"
#include "ecu/maps/DefaultMaps.h"
#include "ecu/maps/TableCodec.h"
#include "ecu/model/ZazSensors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ruz;
  constexpr std::size_t kPrefix = 4;
  if (size < kPrefix + TTableHeader::kSize) return 0;
  const std::uint8_t tableId = data[0] % 16;
  const std::uint8_t mapId = data[1] % TMapFactory::kSlots;
  const std::uint8_t bits = data[2];

  TTableParams p;
  p.Model = (bits & 1) ? 8 : 1 + (bits >> 1) % 8;
  p.TimerTick = 5;
  p.TimerScale = static_cast<float>(8388608.0 / 60000000.0 * p.TimerTick);
  p.Teeth = static_cast<std::uint8_t>(1 + (bits >> 4));
  p.Shift = static_cast<std::uint8_t>((bits >> 2) & 3) * 4;
  p.FourStroke = (bits & 0x40) != 0;
  p.IdleValvePolarity = (bits & 0x80) != 0;
  p.SyncOffset = static_cast<float>(bits) / 256;
  const std::vector<SensorInfo>& catalogue = SensorCatalogue();
  std::unique_ptr<TSensor> coolant;
  if (data[3] != 0 && !catalogue.empty())
    coolant = CreateSensorByName(nullptr, catalogue[data[3] % catalogue.size()].Name, 3, 0);
  p.Coolant = coolant.get();

  TMapFactory factory(nullptr, [&] {
    TMapDefaultsConfig c;
    c.Model = p.Model;
    c.FuelMapBased = (bits & 2) != 0;
    c.FuelTpsBased = true;
    c.FuelMaxRpm = 8000;
    c.FuelMaxMap = 1;
    c.MaxRpm = 8000;
    c.MaxMap = 1;
    return c;
  });
  const std::shared_ptr<TMapObject> map = factory.GetMap(mapId);
  if (!map) return 0;

  const std::span<const std::uint8_t, TTableHeader::kSize> head(data + kPrefix,
                                                                TTableHeader::kSize);
  const TTableHeader h = TTableHeader::FromBytes(head, p.BigEndian());
  // A copy of exactly the cells the reply holds, so a read past them is caught.
  const std::vector<std::uint8_t> cells(data + kPrefix + TTableHeader::kSize, data + size);

  std::vector<std::size_t> shape;
  for (const auto& row : map->Rows()) shape.push_back(row.size());
  const auto before = map->Rows();
  try {
    DecodeTable(tableId, h, cells, *map, p);
  } catch (const Exception&) {
    // A refused reply (cells beyond the map's limits) leaves the map as it was.
    if (map->Rows() != before) std::abort();
    return 0;
  }
  const auto& rows = map->Rows();
  if (rows.size() != shape.size()) std::abort();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() != shape[i]) std::abort();
    for (float v : rows[i])
      if (!std::isfinite(v)) std::abort();
  }
  return 0;
}
