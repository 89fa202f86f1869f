#include "dmc/ensemble.h"

namespace marbex {

void Ensemble::init(const ModelConfig& config, const MemoryPlan& plan) {
  static constexpr int32_t kThresholds[kMachineCount][2] = {{2, 16}, {3, 15}, {4, 16}, {1, 1}, {1, 1}};
  machineCount = config.modelLevel == 2 ? 1 : kMachineCount;
  for (int k = 0; k < machineCount; ++k) machines[k].init(plan.poolBytes[k], kThresholds[k][0], kThresholds[k][1]);
  if (config.hitCacheOn == 1) machines[kMachineA].setThresholds(8, 9);
  // One map serves every machine's reorderings, which never overlap; the
  // plan sizes it.
  const uint32_t capacity = plan.relayoutCapacity;
  relayoutMap_.reset();
  relayoutEntries_ = 0;
  if (capacity >= plan.relayoutFrom) {
    relayoutEntries_ = static_cast<std::size_t>(capacity) + DmcMachine::kRelayoutStack;
    relayoutMap_ = makeLargeArray<uint32_t>(relayoutEntries_);
    for (int k = 0; k < machineCount; ++k) machines[k].enableRelayout(relayoutMap_.get(), capacity, plan.relayoutFrom);
  }
  adaptiveA_ = config.hitCacheOn != 1 && config.modelLevel == 2;
  predictionIntact = 1;
  byteWellPredicted = 1;
  lastBytePredicted = 0;
  expectedBit = 0;
}

std::size_t Ensemble::footprintBytes() const {
  std::size_t bytes = relayoutEntries_ * sizeof(uint32_t);
  for (int k = 0; k < machineCount; ++k) bytes += machines[k].footprintBytes();
  return bytes;
}

void Ensemble::resynchronise(uint8_t predictedByte, uint32_t matchLength, int32_t wordPosition, int32_t rankStability,
                             int32_t rankAverage) {
  DmcMachine& d = machines[kMachineD];
  DmcMachine& e = machines[kMachineE];
  const bool trainD = lastBytePredicted == 1;
  if (trainD)
    d.selectNode(wordPosition % 254, predictedByte);
  else
    d.toRoot();
  const int32_t length = matchLength > 254 ? 254 : static_cast<int32_t>(matchLength);
  if (rankStability > 20 && rankAverage <= 9)
    e.selectNode(wordPosition, length);
  else
    e.selectNode(static_cast<int32_t>(matchLength % 254), predictedByte);
  // Each machine walks the predicted byte twice. D and E are separate graphs,
  // so stepping them in turn lets the two chains of node loads overlap.
  for (int round = 0; round < 2; ++round) {
    for (int k = 7; k >= 0; --k) {
      const int bit = (predictedByte >> k) & 1;
      if (trainD) d.step(bit);
      e.step(bit);
    }
  }
}

}  // namespace marbex
