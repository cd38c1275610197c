// Shared between the matcher and the change list; not part of the public API.
#pragma once

#include "engine/engine.h"

namespace engine {

// matchTokens, counting the stretches that hit the table cap.
Matches matchWithStats(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b, CompareStats* stats);

}  // namespace engine
