/*
 * Builds the model on the heap and reports a failed allocation as the codec's Memory error.
 */
#include "app/allocate.h"

#include <new>

#include "codec/error.h"

namespace marbex {

std::unique_ptr<Model> allocateModel(const ModelConfig& config, const MemoryPlan& plan) {
  try {
    return std::make_unique<Model>(config, plan);
  } catch (const std::bad_alloc&) {
    throw Error(ErrorKind::Memory);
  }
}

}  // namespace marbex
