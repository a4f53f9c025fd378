#pragma once

// A free-standing map with a recording owner, for the edit-operation tests.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "base/Clock.h"
#include "base/Exception.h"
#include "ecu/maps/MapObject.h"
#include "ui/mapedit/MapEditCore.h"

namespace ruz::test {

class RecordingOwner final : public IMapOwner {
 public:
  void WriteMap(TMapObject&, TCommDone done) override {
    if (failSend) throw Exception("Time out");
    ++writes;
    Keep(std::move(done));
  }
  void WriteMapRegion(TMapObject&, const TMapRect& rect, TCommDone done) override {
    if (failSend) throw Exception("Time out");
    regions.push_back(rect);
    Keep(std::move(done));
  }
  // Settles the oldest write kept: acknowledged, or failed with text.
  void Settle(const char* error = nullptr) {
    TCommDone done = std::move(pending.front());
    pending.erase(pending.begin());
    if (done) done(error ? std::make_exception_ptr(Exception(error)) : nullptr);
  }
  void ReadMap(TMapObject& map) override {
    if (failRead) throw Exception("Time out");
    if (readCells) map.Rows() = *readCells;
  }
  void GetMapOperatingPoint(const TMapObject&, float& x, float& y) override { x = y = 0; }
  void MapModified(TMapObject&) override { ++modified; }

  // Writes are acknowledged at once (as a direct send is) unless held; held
  // ones wait in pending for Settle.
  bool holdWrites = false;
  std::vector<TCommDone> pending;
  bool failSend = false;
  bool failRead = false;
  int writes = 0;
  int modified = 0;
  std::vector<TMapRect> regions;
  const TMapFormattedValues* readCells = nullptr;

 private:
  void Keep(TCommDone done) {
    if (holdWrites)
      pending.push_back(std::move(done));
    else if (done)
      done(nullptr);
  }
};

class RecordingView final : public IMapEditView {
 public:
  void CellsChanged(const TMapRect& rect) override { cells.push_back(rect); }
  void SelectionChanged(int axis) override { selections.push_back(axis); }
  void WriteSettled() override { ++settled; }
  std::vector<TMapRect> cells;
  std::vector<int> selections;
  int settled = 0;
};

// nx by ny cells, axes 0, 1, 2, ...; cells from fill(i, j); values limited to
// -1000..1000, chart range 0..100; selection X 0..0, Y 0..0, hard edges.
inline void MakeMap(
    TMapObject& map, int nx, int ny, const std::function<float(int, int)>& fill = [](int i, int j) {
      return static_cast<float>(10 * i + j);
    }) {
  auto& info = map.Info();
  info.Axes[0].clear();
  info.Axes[1].clear();
  for (int i = 0; i < nx; ++i) info.Axes[0].push_back(static_cast<float>(i));
  for (int j = 0; j < ny; ++j) info.Axes[1].push_back(static_cast<float>(j));
  info.ValueMin = -1000;
  info.ValueMax = 1000;
  info.ChartMin = 0;
  info.ChartMax = 100;
  info.Selection = {TMapSelection{0, 0, 0}, TMapSelection{0, 0, 0}};
  map.Rows().assign(static_cast<std::size_t>(nx), std::vector<float>(static_cast<std::size_t>(ny)));
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j)
      map.Rows()[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = fill(i, j);
}

inline void Select(TMapObject& map, int axis, int first, int last, int soft = 0) {
  map.Info().Selection[static_cast<std::size_t>(axis)] =
      TMapSelection{static_cast<std::int16_t>(first), static_cast<std::int16_t>(last),
                    static_cast<std::int16_t>(soft)};
}

// One row of cells along X (Y index y).
inline std::vector<float> RowAlongX(const TMapObject& map, int y) {
  std::vector<float> out;
  for (const auto& r : map.Rows()) out.push_back(r[static_cast<std::size_t>(y)]);
  return out;
}

}  // namespace ruz::test
