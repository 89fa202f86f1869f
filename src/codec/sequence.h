// The model calls of one symbol, in the one order that every caller runs:
// both coding loops, the tests and the benchmarks. A decoder repeats exactly
// the encoder's calls, so both sides hold identical state at every bit.
#pragma once

#include <concepts>
#include <cstdint>

#include "codec/model.h"

namespace marbex {

// What codes one bit: given the probability pFinal that the bit is 0, it
// returns the bit. `value` is the symbol, from which an encoder takes bit
// `bitIndex` (the highest first) and into which a decoder shifts the bits
// it decodes.
template <class S>
concept CodingSide = requires(S side, float pFinal, int& value, int bitIndex) {
  { side.codeBit(pFinal, value, bitIndex) } -> std::same_as<int>;
};

// Bit `bitIndex` of a symbol, counted from the highest.
inline int symbolBit(int value, int bitIndex) { return ((value << bitIndex) & 0x80) ? 1 : 0; }

// A side that can run dry: ready() says whether it can code the next bit
// now (the push decoder, whose input may have run out).
template <class S>
concept Resumable = requires(S side) {
  { side.ready() } -> std::same_as<bool>;
};

// The model calls of one symbol from bit `bitIndex` on (counted from the
// highest), beginning the symbol when bitIndex is 0; `value` as for the
// side. Returns the next bit's index: 8 once the symbol is complete, less
// only for a Resumable side that is not ready for that bit, which goes on
// from there later (nothing runs between two bits). Such a side must be
// ready when the symbol begins. The caller ends the symbol with
// Model::byteUpdate.
template <Pipeline P, CodingSide Side>
[[gnu::always_inline]] inline int codeBits(Model& model, Side& side, uint32_t symbolNumber, int& value, int bitIndex) {
  if (bitIndex == 0) model.startSymbol<P>();
  for (; bitIndex < 8; ++bitIndex) {
    if constexpr (Resumable<Side>) {
      if (bitIndex > 0 && !side.ready()) return bitIndex;
    }
    // mixBit also runs the counter selection that the bit before left due.
    const float pFinal = model.mixBit<P>(bitIndex, symbolNumber);
    const int bit = side.codeBit(pFinal, value, bitIndex);
    model.learnBit<P>(bit);
    model.stepMachines<P>(bit);
    // Within a symbol the selection for the next bit waits for that bit's
    // mixBit, which runs it amid its cascade; nothing in between reads the
    // counters. After the last bit it runs at once: the next symbol's start
    // reads them.
    if (bitIndex < 7)
      model.deferCounterSelection<P>(bit);
    else
      model.selectCounters<P>(bit);
  }
  return 8;
}

template <CodingSide Side>
[[gnu::always_inline]] inline int codeBits(Model& model, Side& side, uint32_t symbolNumber, int& value, int bitIndex) {
  return model.mixing() ? codeBits<Pipeline::Mixing>(model, side, symbolNumber, value, bitIndex)
                        : codeBits<Pipeline::MachineA>(model, side, symbolNumber, value, bitIndex);
}

// The eight bits of one symbol; returns `value` as the side left it.
template <Pipeline P, CodingSide Side>
[[gnu::always_inline]] inline int codeSymbol(Model& model, Side& side, uint32_t symbolNumber, int value) {
  codeBits<P>(model, side, symbolNumber, value, 0);
  return value;
}

template <CodingSide Side>
[[gnu::always_inline]] inline int codeSymbol(Model& model, Side& side, uint32_t symbolNumber, int value) {
  return model.mixing() ? codeSymbol<Pipeline::Mixing>(model, side, symbolNumber, value)
                        : codeSymbol<Pipeline::MachineA>(model, side, symbolNumber, value);
}

}  // namespace marbex
