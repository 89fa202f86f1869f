#include "dmc/ensemble.h"

#include <algorithm>

namespace marbex {

Ensemble::Ensemble(const ModelConfig& config, const MemoryPlan& plan)
    : machineCount_(config.modelLevel == 2 ? 1 : kMachineCount),
      adaptiveA_(config.hitCacheOn != 1 && config.modelLevel == 2) {
  static constexpr int32_t kThresholds[kMachineCount][2] = {{2, 16}, {3, 15}, {4, 16}, {1, 1}, {1, 1}};
  for (int k = 0; k < machineCount_; ++k)
    machines_[k] = DmcMachine(plan.poolBytes[k], kThresholds[k][0], kThresholds[k][1]);
  if (config.hitCacheOn == 1) machines_[kMachineA].setThresholds(8, 9);
  // One map serves every machine's reorderings, which never overlap; the
  // plan sizes it.
  const uint32_t capacity = plan.relayoutCapacity;
  if (capacity >= plan.relayoutFrom) {
    relayoutEntries_ = static_cast<std::size_t>(capacity) + DmcMachine::kRelayoutStack;
    relayoutMap_ = makeLargeArray<uint32_t>(relayoutEntries_);
    for (int k = 0; k < machineCount_; ++k)
      machines_[k].enableRelayout(relayoutMap_.get(), capacity, plan.relayoutFrom);
  }
}

std::size_t Ensemble::footprintFor(const ModelConfig& config, const MemoryPlan& plan) {
  const int machines = config.modelLevel == 2 ? 1 : kMachineCount;
  std::size_t bytes =
      plan.relayoutCapacity >= plan.relayoutFrom
          ? (static_cast<std::size_t>(plan.relayoutCapacity) + DmcMachine::kRelayoutStack) * sizeof(uint32_t)
          : 0;
  for (int k = 0; k < machines; ++k) bytes += DmcMachine::footprintFor(plan.poolBytes[k]);
  return bytes;
}

namespace {

// Every reordering stops at the map's capacity or the pool's end, whichever
// comes first, so a map as large as the larger pool of D and E can use
// reorders them as the shared one would.
uint32_t separateCapacity(const MemoryPlan& plan) {
  return std::min(plan.relayoutCapacity,
                  std::max(clonesFor(plan.poolBytes[kMachineD]), clonesFor(plan.poolBytes[kMachineE])));
}

}  // namespace

std::size_t Ensemble::separateRelayoutBytes(const MemoryPlan& plan) {
  if (plan.relayoutCapacity < plan.relayoutFrom) return 0;
  return (static_cast<std::size_t>(separateCapacity(plan)) + DmcMachine::kRelayoutStack) * sizeof(uint32_t);
}

void Ensemble::separateRelayout(const MemoryPlan& plan) {
  if (machineCount_ < kMachineCount || !relayoutMap_ || relayoutMapDE_) return;
  const uint32_t capacity = separateCapacity(plan);
  relayoutEntriesDE_ = static_cast<std::size_t>(capacity) + DmcMachine::kRelayoutStack;
  relayoutMapDE_ = makeLargeArray<uint32_t>(relayoutEntriesDE_);
  for (int k = kMachineD; k < kMachineCount; ++k)
    machines_[k].enableRelayout(relayoutMapDE_.get(), capacity, plan.relayoutFrom);
}

std::size_t Ensemble::footprintBytes() const {
  std::size_t bytes = (relayoutEntries_ + relayoutEntriesDE_) * sizeof(uint32_t);
  for (int k = 0; k < machineCount_; ++k) bytes += machines_[k].footprintBytes();
  return bytes;
}

void Ensemble::resynchronise(const ResyncInputs& in) {
  DmcMachine& d = machines_[kMachineD];
  DmcMachine& e = machines_[kMachineE];
  const bool trainD = in.lastBytePredicted == 1;
  if (trainD)
    d.selectNode(in.wordPosition % 254, in.predictedByte);
  else
    d.toRoot();
  const int32_t length = in.matchLength > 254 ? 254 : static_cast<int32_t>(in.matchLength);
  if (in.rankStability > 20 && in.rankAverage <= 9)
    e.selectNode(in.wordPosition, length);
  else
    e.selectNode(static_cast<int32_t>(in.matchLength % 254), in.predictedByte);
  // Each machine walks the predicted byte twice. D and E are separate graphs,
  // so stepping them in turn lets the two chains of node loads overlap.
  for (int round = 0; round < 2; ++round) {
    for (int k = 7; k >= 0; --k) {
      const int bit = (in.predictedByte >> k) & 1;
      if (trainD) d.step(bit);
      e.step(bit);
    }
  }
}

void Ensemble::walkA(uint64_t bits, int count, float lastPFinal) {
  if (!adaptiveA_) {
    machines_[kMachineA].walk(bits, count, nullptr);
    return;
  }
  const int32_t after0 = adaptiveChoice(0, lastPFinal), after1 = adaptiveChoice(1, lastPFinal);
  const DmcMachine::ThresholdsByBit byBit{{kAdaptiveEdge[after0], kAdaptiveEdge[after1]},
                                          {kAdaptiveRest[after0], kAdaptiveRest[after1]}};
  machines_[kMachineA].walk(bits, count, &byBit);
}

}  // namespace marbex
