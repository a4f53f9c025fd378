#pragma once

#include "ecu/maps/CommDone.h"

namespace ruz {

// One done for a request that stands for two (a queued write merged into a
// later one): it tells a, then b, the same outcome. Either may be empty.
TCommDone ChainDone(TCommDone a, TCommDone b);

}  // namespace ruz
