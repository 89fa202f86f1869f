#include "app/stack.h"

#include <alloca.h>
#include <pthread.h>

#include <cstdint>

namespace marbex {
namespace {

constexpr std::size_t kPage = 4096;
// Kept free below the touched part for the frames of this very call.
constexpr std::size_t kMargin = 16 << 10;

// How far the stack may still grow below `here`, from the limit the system
// reports for this thread; 0 when it reports none.
std::size_t stackLeft(const void* here) {
#if defined(__GLIBC__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_destroy(&attr);
  const auto at = reinterpret_cast<std::uintptr_t>(here);
  const auto bottom = reinterpret_cast<std::uintptr_t>(low);
  return known && at > bottom ? at - bottom : 0;
#else
  (void)here;
  return 0;
#endif
}

// Writes one byte in every page of a block as deep as `bytes` below the
// caller, from the top down, as a deep call chain would.
[[gnu::noinline]] void touch(std::size_t bytes) {
  volatile char* block = static_cast<volatile char*>(alloca(bytes));
  for (std::size_t at = bytes; at >= kPage; at -= kPage) block[at - 1] = 0;
  block[0] = 0;
}

}  // namespace

void reserveStack(std::size_t bytes) {
  const char here = 0;
  const std::size_t left = stackLeft(&here);
  if (left <= kMargin) return;
  touch(bytes < left - kMargin ? bytes : left - kMargin);
}

}  // namespace marbex
