#include "codec/model.h"

#include <new>

#include "codec/error.h"
#include "common/memory_limit.h"

namespace marbex {

Model::Model(const ModelConfig& c, const MemoryPlan& p)
    : config(c),
      plan(p),
      mixing_(c.modelLevel != 2),
      ensemble_(c, p),
      history_(p.historyLength),
      match_(c.modelLevel == 0 ? history_.size() : 0) {
  if (!mixing_) return;
  counters_.emplace();
  mixer_.emplace();
}

void Model::byteUpdate(uint32_t symbolNumber, int c) {
  if (!mixing_) {
    media_.detect(symbolNumber, c, history_, config.audioDetectOn == 1, config.imageDetectOn == 1);
    if (config.audioDetectOn == 1 || config.imageDetectOn == 1) {
      const bool wrapped = history_.advance();
      history_.store(c);
      if (config.imageDetectOn == 1) media_.noteStored(history_, wrapped);
    }
    return;
  }
  mixer_->halveScores(symbolNumber);
  prediction_.endSymbol();
  if (advanceContexts(symbolNumber, c)) ensemble_.allToRoot();
}

bool Model::advanceContexts(uint32_t symbolNumber, int c) {
  media_.detect(symbolNumber, c, history_, config.audioDetectOn == 1, config.imageDetectOn == 1);
  if (symbolNumber % 1000 == 0) stats_.checkpoint();
  const bool wrapped = history_.advance();
  if (wrapped && config.modelLevel == 0) match_.rebuildTree(history_, history_.keepNewerHalf());
  history_.store(c);
  if (config.imageDetectOn == 1) media_.noteStored(history_, wrapped);
  if (config.modelLevel == 0) match_.matchSearch(history_, stats_.rankAverage());
  stats_.rankUpdate(c);
  // Newline rule: in steady text a line feed sends every machine to its start state.
  const bool toRoot = stats_.rankStability() > 20 && c == '\n' && stats_.rankAverage() < 48;
  stats_.wordUpdate(c);
  return toRoot;
}

std::size_t Model::footprintFor(const ModelConfig& config, const MemoryPlan& plan) {
  const bool mixing = config.modelLevel != 2;
  std::size_t bytes = sizeof(Model) + Ensemble::footprintFor(config, plan) + History::footprintFor(plan.historyLength) +
                      HitCache::footprintFor();
  if (config.modelLevel == 0)
    bytes += MatchModel::footprintFor(static_cast<uint32_t>(plan.historyLength) + History::kPrefix);
  if (mixing) bytes += BitCounters::footprintFor() + Mixer::footprintFor();
  return bytes;
}

namespace {

// Address space a model maps beyond its footprint: every large array is
// aligned to 2 MiB, and the allocator keeps the slack. Measured up to
// 18 MiB (level 0, class 0).
constexpr uint64_t kAddressSlack = uint64_t{24} << 20;

}  // namespace

std::unique_ptr<Model> allocateModel(const ModelConfig& config, const MemoryPlan& plan) {
  return allocateModel(config, plan, memoryRoom());
}

std::unique_ptr<Model> allocateModel(const ModelConfig& config, const MemoryPlan& plan, const MemoryRoom& room) {
  const uint64_t bytes = Model::footprintFor(config, plan);
  if ((room.addressSpace && bytes + kAddressSlack > *room.addressSpace) || (room.resident && bytes > *room.resident))
    throw Error(ErrorCode::Memory);
  try {
    return std::make_unique<Model>(config, plan);
  } catch (const std::bad_alloc&) {
    throw Error(ErrorCode::Memory);
  }
}

}  // namespace marbex
