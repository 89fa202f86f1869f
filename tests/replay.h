// Runs a model through the shipped per-symbol sequence without a coder, for
// tests and benchmarks that bring a model into the state real input leaves
// it in. Header-only, so the benchmarks use it without GoogleTest.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/model.h"
#include "codec/sequence.h"

namespace marbex::test {

// A side that codes nothing: it takes the bits from the symbol's value, as
// the encoder does, and keeps every pFinal when given somewhere to put them.
struct ReplaySide {
  std::vector<float>* pFinals = nullptr;
  int codeBit(float pFinal, int& value, int bitIndex) {
    if (pFinals) pFinals->push_back(pFinal);
    return symbolBit(value, bitIndex);
  }
};

// Symbol `c` as the coding loops code it: its eight bits, then the byte update.
inline void replaySymbol(Model& model, uint32_t symbolNumber, uint8_t c, std::vector<float>* pFinals = nullptr) {
  ReplaySide side{pFinals};
  codeSymbol(model, side, symbolNumber, c);
  model.byteUpdate(symbolNumber, c);
}

// Every byte of `input` as one symbol, numbered from 1: the coding loops
// without the hit cache and the delta filter.
inline void replaySymbols(Model& model, const std::vector<uint8_t>& input, std::vector<float>* pFinals = nullptr) {
  uint32_t symbolNumber = 0;
  for (const uint8_t c : input) replaySymbol(model, ++symbolNumber, c, pFinals);
}

}  // namespace marbex::test
