#pragma once

#include <QApplication>
#include <memory>

#include "controls/memo/qt/QtTextMeasurer.h"

namespace ruz {

// Real text widths, measured as the widget measures them.
inline std::shared_ptr<TQtTextMeasurer> NewMeasurer() {
  auto m = std::make_shared<TQtTextMeasurer>();
  m->SetFonts(QApplication::font(), QApplication::font());
  return m;
}

}  // namespace ruz
