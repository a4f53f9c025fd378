/*
 * Combines the geometry's texts, the selection state and, for data cells, the edit core's cell
 * status into the look of one grid cell. It also scales the chart's height when its panel is
 * resized.
 */
#include "ui/mapedit/MapGridPaint.h"

#include "base/Rounding.h"

namespace ruz {

TGridCellLook GridCellLook(const TMapGridGeometry& geometry, const TMapGridSelection& selection,
                           const TMapEditCore* core, std::int32_t col, std::int32_t row) {
  TGridCellLook look;
  look.Text = geometry.Cell(col, row);
  // Headers get centred text and header colours, and never the focus mark.
  if (col == 0 || row == 0) {
    look.Colours = HeaderCellColours(selection.HeaderSelected(col, row));
    look.Centred = true;
    return look;
  }
  TDataPointStatusSet status = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // Without a core, or when MapCellOf finds no map cell, the status stays 0 and the cell has no
  // marks.
  if (core != nullptr && geometry.MapCellOf(col, row, x, y)) status = core->CellStatus(x, y);
  look.Colours = DataCellColours(selection.CellSelected(col, row), status);
  look.Focus = selection.Focused(col, row);
  return look;
}

std::int32_t ResizedChartHeight(std::int32_t chartHeight, std::int32_t previousHeight,
                                std::int32_t panelHeight, std::int32_t gridToolBarHeight) {
  if (previousHeight <= 0 || previousHeight == panelHeight) return chartHeight;
  std::int32_t h =
      RoundHalfEven<std::int32_t>(static_cast<double>(chartHeight) * panelHeight / previousHeight);
  const std::int32_t limit = panelHeight - gridToolBarHeight - 10;
  if (limit > 0 && limit < h) h = limit;
  return h;
}

}  // namespace ruz
