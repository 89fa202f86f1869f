#pragma once

#include <memory>

#include "app/config.h"
#include "codec/model.h"

namespace marbex {

// Obtains all model state for a run and gives it its starting values. A
// failed allocation throws Error(Memory).
std::unique_ptr<Model> allocateModel(const ModelConfig& config, const MemoryPlan& plan);

}  // namespace marbex
