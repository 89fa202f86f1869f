// Image priming: inside a detected image, machines A (and B, C below model
// level 2) are sent to their roots and stepped through selected bits of the
// neighbouring pixels before each byte, so that the byte is predicted from a
// two-dimensional context. The fed bits also form `imageContextBits`, the
// image key of the hashed counters.
#pragma once

#include <cstdint>

#include "context/history.h"
#include "context/media.h"
#include "dmc/ensemble.h"

namespace marbex {

// Returns the new imageContextBits, or `previous` when no image is active.
uint32_t primeImage(Ensemble& ensemble, const History& history, const MediaDetector& media, int32_t modelLevel,
                    uint32_t bitHistory, float lastPFinal, uint32_t previous);

}  // namespace marbex
