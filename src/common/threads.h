// Infrastructure for running the compressor's stages on several threads:
// the cores a run may use, a control shared by the stages (the first error
// and a stop every waiting stage sees at once), a bounded single-producer
// single-consumer hand-off of fixed records in chunks, and a runner that
// starts the stages and joins them all.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>

#include "common/buffer.h"

namespace marbex {

// The cores this process may run on: its CPU affinity mask where the system
// has one (so taskset and container cpusets are honoured), else what the
// library reports; at least 1.
unsigned availableCores();

// Something a stop must wake: a thread blocked on it returns at once.
class Cancellable {
 public:
  virtual void cancel() = 0;

 protected:
  ~Cancellable() = default;
};

// Shared by the stages of one run. A stage that fails records its error and
// stops the others; every hand-off attached here wakes its waiting threads,
// which then see the stop and return.
class StageControl {
 public:
  static constexpr int kMaxAttached = 16;

  StageControl() = default;
  StageControl(const StageControl&) = delete;
  StageControl& operator=(const StageControl&) = delete;

  // Before the stages start: attaching is not synchronised.
  void attach(Cancellable& c);

  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  // Keeps the first error only (later ones are usually the stop's echoes)
  // and stops every stage.
  void fail(std::exception_ptr error);
  void requestStop();
  // Read once every stage has joined.
  std::exception_ptr firstError() const { return error_; }

 private:
  std::atomic<bool> stopped_{false};
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
  std::array<Cancellable*, kMaxAttached> attached_{};
  int attachedCount_ = 0;
};

namespace detail {

// Waits until ready(value) holds. A short spin catches a partner that is
// about to publish; after it the thread sleeps in the kernel, so a waiting
// stage takes no core from the stage it waits for.
template <class Ready>
uint32_t awaitValue(const std::atomic<uint32_t>& a, Ready&& ready) {
  constexpr int kSpins = 200;
  uint32_t v = a.load(std::memory_order_acquire);
  for (int i = 0; i < kSpins && !ready(v); ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    v = a.load(std::memory_order_acquire);
  }
  while (!ready(v)) {
    a.wait(v, std::memory_order_acquire);
    v = a.load(std::memory_order_acquire);
  }
  return v;
}

}  // namespace detail

// A bounded ring of `chunks` chunks of up to `chunkRecords` records each,
// allocated once, from one producer thread to one consumer thread. The
// producer fills a chunk in place and publishes it; the consumer reads it in
// place and frees it. Each side blocks only when the ring is full or empty,
// and a chunk costs one atomic store and at most one wake-up per side, so
// the records themselves move without synchronisation.
//
// The indices count chunks in their upper 30 bits (wrapping harmlessly) and
// carry flags in the lowest two, so a stop changes the very value a waiting
// thread sleeps on and wakes it.
template <class Record>
class HandOff final : public Cancellable {
 public:
  HandOff(StageControl& control, std::size_t chunks, std::size_t chunkRecords)
      : chunks_(static_cast<uint32_t>(chunks)),
        chunkRecords_(chunkRecords),
        records_(new Record[chunks * chunkRecords]),
        counts_(new std::size_t[chunks]) {
    control.attach(*this);
  }
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  std::size_t chunkRecords() const { return chunkRecords_; }

  // Producer: the next chunk to fill, waiting while every chunk is taken;
  // null once the run stopped. Repeated calls give the same chunk until it
  // is published.
  Record* claim() {
    if (claimed_) return claimed_;
    const uint32_t w = written_.load(std::memory_order_relaxed);
    const uint32_t r = detail::awaitValue(read_, [&](uint32_t v) { return (v & kStop) || distance(w, v) < chunks_; });
    if (r & kStop) return nullptr;
    claimed_ = records_.get() + slotOf(w) * chunkRecords_;
    return claimed_;
  }
  // Producer: hands on the first `count` records of the claimed chunk (at
  // most chunkRecords; 0 keeps the chunk).
  void publish(std::size_t count) {
    if (!claimed_ || count == 0) return;
    counts_[slotOf(written_.load(std::memory_order_relaxed))] = count;
    claimed_ = nullptr;
    written_.fetch_add(kOne, std::memory_order_release);
    written_.notify_one();
  }
  // Producer: no more chunks; the consumer sees the end after the last one.
  void finish() {
    written_.fetch_or(kFinished, std::memory_order_release);
    written_.notify_one();
  }

  // Consumer: the next chunk's records, waiting while there is none; empty
  // at the end of the stream or once the run stopped (control.stopped()
  // tells which).
  std::span<const Record> next() {
    const uint32_t r = read_.load(std::memory_order_relaxed);
    const uint32_t w =
        detail::awaitValue(written_, [&](uint32_t v) { return (v & (kStop | kFinished)) || distance(v, r) > 0; });
    // A stop ends the stream at once; the end of the stream only after
    // every chunk before it.
    if ((w & kStop) || distance(w, r) == 0) return {};
    const uint32_t slot = slotOf(r);
    return {records_.get() + slot * chunkRecords_, counts_[slot]};
  }
  // Consumer: frees the chunk the last next() returned.
  void release() {
    read_.fetch_add(kOne, std::memory_order_release);
    read_.notify_one();
  }

  void cancel() override {
    written_.fetch_or(kStop, std::memory_order_release);
    written_.notify_all();
    read_.fetch_or(kStop, std::memory_order_release);
    read_.notify_all();
  }

 private:
  static constexpr uint32_t kStop = 1, kFinished = 2, kOne = 4;
  static uint32_t distance(uint32_t written, uint32_t read) { return ((written >> 2) - (read >> 2)) & 0x3fffffff; }
  uint32_t slotOf(uint32_t index) const { return (index >> 2) % chunks_; }

  const uint32_t chunks_;
  const std::size_t chunkRecords_;
  std::unique_ptr<Record[]> records_;
  std::unique_ptr<std::size_t[]> counts_;
  Record* claimed_ = nullptr;  // the producer's alone
  // Each index on its own cache line: the producer writes one, the consumer the other.
  alignas(64) std::atomic<uint32_t> written_{0};
  alignas(64) std::atomic<uint32_t> read_{0};
};

// How far one stage has come through a stream of items, for the stages that
// wait on it: the stage publishes its count now and then, and any number
// of threads block until it reaches what they need. Stages that share one
// ring of records hand each other slots this way without copying them:
// each waits for the count of the stage before it, the first for that of
// the last, and a publish releases every record written before it.
//
// Counts run modulo 2^31 and are compared by distance, so the counts that
// waiters ask for must stay within 2^30 of the published one, which any
// bounded ring ensures. The lowest bit of the stored value is the stop.
class alignas(kCacheLine) StageProgress final : public Cancellable {
 public:
  explicit StageProgress(StageControl& control) { control.attach(*this); }
  StageProgress(const StageProgress&) = delete;
  StageProgress& operator=(const StageProgress&) = delete;

  // Publisher: the first `count` items are done (counts only grow). The
  // wake-up costs a system call only when some thread sleeps on it.
  void publish(uint32_t count) {
    const uint32_t step = (count - published_) << 1;
    if (step == 0) return;
    published_ = count;
    value_.fetch_add(step, std::memory_order_release);
    value_.notify_all();
  }
  // Publisher: the count it published last.
  uint32_t published() const { return published_; }

  // Waits until at least `count` items are done and sets `reached` to the
  // count seen; false once the run stopped. `blocked` tells whether it had
  // to wait at all.
  bool waitFor(uint32_t count, uint32_t& reached, bool* blocked = nullptr) const {
    auto ready = [count](uint32_t v) { return (v & 1) || (((v >> 1) - count) & kCountMask) < kHalf; };
    uint32_t v = value_.load(std::memory_order_acquire);
    if (blocked) *blocked = !ready(v);
    if (!ready(v)) v = detail::awaitValue(value_, ready);
    reached = v >> 1;
    return (v & 1) == 0;
  }

  void cancel() override {
    value_.fetch_or(1, std::memory_order_release);
    value_.notify_all();
  }

 private:
  static constexpr uint32_t kCountMask = 0x7fffffff, kHalf = 0x40000000;
  // On a line of its own: stages keep their counts side by side.
  alignas(64) std::atomic<uint32_t> value_{0};  // count << 1 | stopped
  uint32_t published_ = 0;                      // the publisher's alone
};

// Runs every stage on a thread of its own, the last one on the calling
// thread, and returns once all have ended. A stage that throws stops the
// others through `control`; afterwards the first error is rethrown. No
// thread outlives the call, also when a thread cannot be started.
void runStages(StageControl& control, std::span<const std::function<void()>> stages);

}  // namespace marbex
