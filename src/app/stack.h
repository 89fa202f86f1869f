#pragma once

#include <cstddef>

namespace marbex {

// Stack a whole run may use below the caller of reserveStack: the coding
// loops' frames, the console's formatted output and room to spare. Painted
// and read back after runs in every mode, both directions, with and without
// -c, on a terminal and not, streams that follow one another and failures
// included, the deepest was 11.0 KiB (-d -c with progress lines on a
// terminal); the library keeps its buffers on the heap.
constexpr std::size_t kRunStack = std::size_t(32) << 10;

// Makes the stack's next `bytes` (at most what the stack limit leaves)
// resident now. The stack grows only when touched and its growth needs
// address space; under an address-space limit the model's allocation can
// take what is left, and a later growth would then end in SIGSEGV instead
// of the allocation failing cleanly.
void reserveStack(std::size_t bytes);

}  // namespace marbex
