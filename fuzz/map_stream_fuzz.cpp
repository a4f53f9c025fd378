// Feeds arbitrary bytes to the map file loader: it must raise its one error
// or load a map that saves and reloads to the same thing, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/Exception.h"
#include "ecu/maps/MapObject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ruz;
  const std::span<const std::uint8_t> bytes(data, size);
  TMapObject m;
  TMapLoadResult res;
  try {
    res = m.LoadFromStream(bytes);
  } catch (const Exception&) {
    return 0;
  }

  // What loaded must save and load back unchanged.
  const auto saved = m.SaveToBytes();
  TMapObject back;
  if (!back.LoadFromStream(saved).Completed) std::abort();
  if (!(back.Info() == m.Info()) || back.Rows() != m.Rows() || back.GetName() != m.GetName() ||
      back.GetMapId() != m.GetMapId())
    std::abort();

  // Look-ups anywhere stay inside the cells.
  const float probes[] = {-1e30f, -1.0f, 0.0f, 0.5f, 3.0f, 1e30f};
  for (float x : probes)
    for (float y : probes) (void)m.LookupMap(x, y);
  (void)m.ClampedSelection(0);
  (void)m.ClampedSelection(1);

  // The editor's import into a small map.
  TMapObject target;
  target.Info().Axes[0] = {0, 100, 200};
  target.Info().Axes[1] = {0, 10};
  target.Info().ValueMin = -40;
  target.Info().ValueMax = 120;
  target.NormaliseRows();
  try {
    ImportMapCells(target, bytes, "fuzz.map");
  } catch (const Exception&) {
    if (res.Completed && res.CellsComplete) std::abort();
    return 0;
  }
  // Whatever the file holds, the cells stay within the target's limits.
  for (const auto& row : target.Rows())
    for (float v : row)
      if (!(v >= -40 && v <= 120)) std::abort();
  return 0;
}
