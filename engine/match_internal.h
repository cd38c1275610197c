// Shared between the matcher and the change list; not part of the public API.
#pragma once

#include "engine/engine.h"

namespace engine {

// matchTokens, counting the stretches that hit the table cap.
Matches matchWithStats(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b, CompareStats* stats);

// The steps of work the matcher may spend on stretches over the table cap,
// for `tokens` tokens of both sides (see match.cpp).
std::int64_t pastCapBudget(std::size_t tokens);

}  // namespace engine
