#include "dmc/ensemble.h"

namespace marbex {

void Ensemble::prime(const ImageNeighbours& neighbours, uint32_t bitHistory, float lastPFinal) {
  if (neighbours.imageKind != kImage24 && neighbours.imageKind != kImage8) return;
  // An 8-bit image steps machine A once more, on a 0.
  const int extraZero = neighbours.imageKind == kImage8 ? 1 : 0;
  const uint64_t bits = neighbours.bits;
  const int count = neighbours.count;
  machines_[kMachineA].toRoot();

  if (machineCount_ == 1) {
    // Machine A alone walks the fed bits (at most 49) and the bit history in
    // two runs.
    walkA(bits << extraZero, count + extraZero, lastPFinal);
    walkA(bitHistory, 32, lastPFinal);
    return;
  }

  // Machines A, B and C are stepped in turn, bit by bit, so that their
  // chains of node loads overlap; one walk after another would wait on each.
  DmcMachine& b = machines_[kMachineB];
  DmcMachine& c = machines_[kMachineC];
  b.toRoot();
  c.toRoot();
  for (int k = count - 1; k >= 0; --k) {
    const int bit = static_cast<int>((bits >> k) & 1);
    stepA(bit, lastPFinal);
    b.step(bit);
    c.step(bit);
  }
  if (extraZero) stepA(0, lastPFinal);
}

}  // namespace marbex
