#include "dmc/machine.h"

namespace marbex {

void DmcMachine::init(int32_t poolBytes, int32_t edgeThreshold, int32_t restThreshold) {
  const int64_t clones = poolBytes / 16 - 2 > 0 ? poolBytes / 16 - 2 : 0;
  // Pool nodes are written before they are read, so they stay untouched (and
  // cost no resident memory) until the machine grows into them.
  nodes_ = makeLargeArray<DmcNode>(kBraidNodes + static_cast<uint64_t>(clones));
  const float initial = 0.58f;
  for (uint32_t t = 0; t < 256; ++t) {
    for (uint32_t k = 0; k < 255; ++k) {
      DmcNode& n = nodes_[t * 256 + k];
      n.n0 = n.n1 = initial;
      if (k <= 126) {
        n.next0 = t * 256 + 2 * k + 1;
        n.next1 = t * 256 + 2 * k + 2;
      } else {
        n.next0 = (k + 1) * 256;
        n.next1 = (k - 127) * 256;
      }
    }
    nodes_[t * 256 + 255] = DmcNode{initial, initial, t * 256, t * 256};
  }
  current_ = 0;
  poolFree_ = kBraidNodes;
  poolEnd_ = kBraidNodes + static_cast<uint32_t>(clones);
  edgeThreshold_ = edgeThreshold;
  restThreshold_ = restThreshold;
}

}  // namespace marbex
