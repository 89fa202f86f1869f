// Large arrays for the model's big tables.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace marbex {

// Parts of the model that different threads write sit this far apart, so no
// cache line holds state of two threads: a line two cores write in turn
// moves between them on every write, and each move costs a stall.
inline constexpr std::size_t kCacheLine = 64;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Uninitialised storage for n objects of T, aligned to 2 MiB and, where the
// system offers it, backed by huge pages: the DMC pools and the hashed
// counters are walked at random, and 4 KiB pages would cost a TLB miss on
// almost every step. Pages stay untouched until first written.
template <class T>
using LargeArray = std::unique_ptr<T[], FreeDeleter>;

void* allocateLarge(std::size_t bytes);  // throws std::bad_alloc

template <class T>
LargeArray<T> makeLargeArray(std::size_t n) {
  return LargeArray<T>(static_cast<T*>(allocateLarge(n * sizeof(T))));
}

// Zero-filled arrays obtained with calloc: the pages stay untouched (and cost
// no resident memory or start-up time) until the model first writes them.
template <class T>
using ZeroedArray = std::unique_ptr<T[], FreeDeleter>;

template <class T>
ZeroedArray<T> makeZeroedArray(std::size_t n) {
  void* p = std::calloc(n ? n : 1, sizeof(T));
  if (!p) throw std::bad_alloc();
  return ZeroedArray<T>(static_cast<T*>(p));
}

}  // namespace marbex
