#pragma once

// Which ECU table a map is written to and read from, and what a table
// reply must hold to be a reading of the map.

#include <cstdint>

#include "ecu/maps/MapObject.h"
#include "ecu/maps/TableCodec.h"

namespace ruz {

// The highest table slot the ECU has; a table record beyond it is a table
// this program lacks.
inline constexpr std::uint8_t kHighestTableSlot = 16;

// The table a map feeds on each path; -1 for none.
int WriteTableOf(std::uint8_t mapId, bool model8);
// The tables the ECU reads back into a kept map.
bool IsReadableTable(int tableId);
// The table a map is read from; -1 for none.
int ReadTableOf(std::uint8_t mapId, bool model8);
// A reply holds the map being read: one row per X point, and rows that
// carry the Y values hold them all. Without a map any reply will do.
bool ReplyFitsMap(int tableId, const TTableHeader& h, const TMapObject* map);

}  // namespace ruz
