#pragma once

#include <cstddef>

namespace marbex {

// Stack a whole run may use below the caller of reserveStack: the coding
// loops' frames, the console's formatted output and room to spare. Painted
// and read back after runs in every mode, both directions, with and without
// -c on a terminal, the deepest was 141 KiB, 128 KiB of it the library's two
// block buffers.
constexpr std::size_t kRunStack = std::size_t(192) << 10;

// Makes the stack's next `bytes` (at most what the stack limit leaves)
// resident now. The stack grows only when touched and its growth needs
// address space; under an address-space limit the model's allocation can
// take what is left, and a later growth would then end in SIGSEGV instead
// of the allocation failing cleanly.
void reserveStack(std::size_t bytes);

}  // namespace marbex
