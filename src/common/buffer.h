// Zero-filled arrays obtained with calloc: the pages stay untouched (and cost
// no resident memory or start-up time) until the model first writes them.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>

namespace marbex {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

template <class T>
using ZeroedArray = std::unique_ptr<T[], FreeDeleter>;

template <class T>
ZeroedArray<T> makeZeroedArray(std::size_t n) {
  void* p = std::calloc(n ? n : 1, sizeof(T));
  if (!p) throw std::bad_alloc();
  return ZeroedArray<T>(static_cast<T*>(p));
}

}  // namespace marbex
