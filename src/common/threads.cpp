#include "common/threads.h"

#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>

#include <cerrno>
#endif

namespace marbex {

unsigned availableCores() {
#if defined(__linux__)
  // The mask may name more CPUs than a cpu_set_t holds; the kernel says so
  // with EINVAL, and a larger set is tried.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const int status = sched_getaffinity(0, size, set);
    const int count = status == 0 ? CPU_COUNT_S(size, set) : 0;
    const int error = errno;
    CPU_FREE(set);
    if (status == 0) return count > 0 ? static_cast<unsigned>(count) : 1;
    if (error != EINVAL) break;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

void StageControl::attach(Cancellable& c) {
  if (attachedCount_ == kMaxAttached) std::terminate();  // a fixed pipeline never gets here
  attached_[attachedCount_++] = &c;
}

void StageControl::fail(std::exception_ptr error) {
  if (!failed_.exchange(true, std::memory_order_acq_rel)) error_ = std::move(error);
  requestStop();
}

void StageControl::requestStop() {
  stopped_.store(true, std::memory_order_release);
  for (int i = 0; i < attachedCount_; ++i) attached_[i]->cancel();
}

void runStages(StageControl& control, std::span<const std::function<void()>> stages) {
  auto run = [&control](const std::function<void()>& stage) {
    try {
      stage();
    } catch (...) {
      control.fail(std::current_exception());
    }
  };
  std::vector<std::thread> threads;
  if (!stages.empty()) {
    try {
      threads.reserve(stages.size() - 1);
      for (std::size_t i = 0; i + 1 < stages.size(); ++i) threads.emplace_back(run, std::cref(stages[i]));
    } catch (...) {
      // The stages already started may be waiting on one that never will.
      control.fail(std::current_exception());
    }
    if (threads.size() + 1 == stages.size()) run(stages.back());
  }
  for (std::thread& t : threads) t.join();
  if (control.firstError()) std::rethrow_exception(control.firstError());
}

}  // namespace marbex
