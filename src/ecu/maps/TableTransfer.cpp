/*
 * Maps each map id to the ECU table that carries it, and checks whether a table reply can be read
 * into a map. ReadTableOf calls WriteTableOf and keeps the result only if IsReadableTable accepts
 * it. A map is therefore read back only from the table it is written to, and only for the six
 * tables listed in IsReadableTable.
 */
#include "ecu/maps/TableTransfer.h"

#include "ecu/maps/DefaultMaps.h"
#include "ecu/model/FunctionMapper.h"

namespace ruz {

int WriteTableOf(std::uint8_t mapId, bool model8) {
  switch (mapId) {
    case miFuelMap:
    case miFuelMapTps:
      return tiFuelMap;
    case miInjectionPhase:
      return tiInjectionPhase;
    case miFuelEnrichment:
      return tiFuelEctCompensation;
    case miIdleRpm:
      return tiIdleRpm;
    case miIgnitionMap:
      // The same map id goes to the alternative ignition table when model8 is set, while
      // miMainIgnitionMap always goes to tiIgnitionMap.
      return model8 ? tiAltIgnitionMap : tiIgnitionMap;
    case miMainIgnitionMap:
      return tiIgnitionMap;
    case miIatCompensation:
      return tiFuelIatCompensation;
    case miStartupBatch:
      return tiStartupBatch;
    case miStartupEnrichment:
      return tiStartupEnrichment;
    case miIdleValve:
      return tiIdleValve;
    case miStagingRatio:
      return tiStagingRatio;
    case miCamPhase:
      return tiCamPhase;
    default:
      return -1;
  }
}

bool IsReadableTable(int tableId) {
  switch (tableId) {
    case tiFuelMap:
    case tiIgnitionMap:
    case tiIdleRpm:
    case tiIdleValve:
    case tiCamPhase:
    case tiAltIgnitionMap:
      return true;
    default:
      return false;
  }
}

bool ReplyFitsMap(int tableId, const TTableHeader& h, const TMapObject* map) {
  if (!map) return true;
  // The row count must equal the X points exactly; a map with 16 X points rejects a reply of 15
  // rows.
  if (h.Rows != map->XAxis().size()) return false;
  const bool rowsCarryY =
      tableId == tiFuelMap || tableId == tiIgnitionMap || tableId == tiAltIgnitionMap;
  // An oversized row shift is let through here, because DecodeTable then ignores the reply, and it
  // is tested first so RowLength is not computed for it. Otherwise 2^k cells must cover every Y
  // point: k = 4 gives 16 cells, which is enough for up to 16 Y values.
  return !rowsCarryY || h.RowShift > kMaxTableRowShift || h.RowLength() >= map->YAxis().size();
}

int ReadTableOf(std::uint8_t mapId, bool model8) {
  const int table = WriteTableOf(mapId, model8);
  return IsReadableTable(table) ? table : -1;
}

}  // namespace ruz
