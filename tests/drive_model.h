// The coding loops' model calls without a coder, for tests and benchmarks
// that bring a model into the state real input leaves it in. Header-only,
// so the benchmarks use it without the test support's GoogleTest.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/model.h"

namespace marbex::test {

// Codes symbol `c` through the model's per-bit steps, as both coding loops
// do between startSymbol and byteUpdate.
inline void codeBits(Model& model, uint32_t symbolNumber, uint8_t c) {
  for (int bitIndex = 0; bitIndex < 8; ++bitIndex) {
    const int bit = (c >> (7 - bitIndex)) & 1;
    model.mixBit(bitIndex, symbolNumber);
    model.learnBit(bit);
    model.stepMachines(bit);
    model.hashContexts(bit);
  }
}

// Every byte of `input` as one symbol, numbered from 1: the per-symbol
// sequence of the coding loops without the hit cache and the delta filter.
inline void codeSymbols(Model& model, const std::vector<uint8_t>& input) {
  uint32_t symbolNumber = 0;
  for (const uint8_t c : input) {
    ++symbolNumber;
    model.startSymbol();
    codeBits(model, symbolNumber, c);
    model.byteUpdate(symbolNumber, c);
  }
}

}  // namespace marbex::test
