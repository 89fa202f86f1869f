// The stages' infrastructure: the cores a run may use, the hand-off between
// two threads, and how a failure or a stop ends every stage. Also run under
// ThreadSanitizer (scripts/test.sh).
#include "common/threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace marbex {
namespace {

struct Record {
  uint64_t sequence;
  uint64_t check;
};
uint64_t checkOf(uint64_t s) { return s * 0x9e3779b97f4a7c15u ^ (s >> 7); }

struct RingCase {
  std::size_t chunks, chunkRecords, records;
};

// Chunks go out partly filled, in a pattern that does not divide the ring,
// so every fill and every slot of the ring meet; the ring wraps many times.
TEST(HandOff, PassesEveryRecordInOrderAcrossThreads) {
  const RingCase cases[] = {{1, 1, 2000}, {1, 7, 5000}, {2, 1, 5000}, {3, 5, 10007}, {4, 64, 100000}};
  for (const RingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chunks << " chunks of " << c.chunkRecords << ", " << c.records << " records");
    StageControl control;
    HandOff<Record> ring(control, c.chunks, c.chunkRecords);
    uint64_t received = 0;
    bool inOrder = true;
    const std::function<void()> stages[] = {
        [&] {
          uint64_t s = 0;
          for (std::size_t k = 0; s < c.records; ++k) {
            Record* chunk = ring.claim();
            ASSERT_NE(chunk, nullptr);
            const std::size_t fill = std::min<std::size_t>(1 + k * 7 % c.chunkRecords, c.records - s);
            for (std::size_t i = 0; i < fill; ++i, ++s) chunk[i] = {s, checkOf(s)};
            ring.publish(fill);
          }
          ring.finish();
        },
        [&] {
          for (auto chunk = ring.next(); !chunk.empty(); chunk = ring.next()) {
            for (const Record& r : chunk) {
              inOrder = inOrder && r.sequence == received && r.check == checkOf(received);
              ++received;
            }
            ring.release();
          }
        }};
    runStages(control, stages);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(received, c.records);
    EXPECT_FALSE(control.stopped());
  }
}

// On one thread: a claim holds its chunk until it is published, and the end
// of the stream comes after every chunk published before it.
TEST(HandOff, ClaimsHoldTheirChunkAndTheEndFollowsTheLastChunk) {
  StageControl control;
  HandOff<Record> ring(control, 2, 4);
  Record* first = ring.claim();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ring.claim(), first);
  ring.publish(0);  // nothing to hand on: the chunk stays claimed
  EXPECT_EQ(ring.claim(), first);
  first[0] = {1, 0};
  first[1] = {2, 0};
  ring.publish(2);
  Record* second = ring.claim();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  second[0] = {3, 0};
  ring.publish(1);
  ring.finish();

  std::vector<uint64_t> seen;
  for (auto chunk = ring.next(); !chunk.empty(); chunk = ring.next()) {
    for (const Record& r : chunk) seen.push_back(r.sequence);
    ring.release();
  }
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_FALSE(control.stopped());
}

// A chain of three stages joined by two small rings. One stage fails (or
// just stops the run) after some records, while the others are blocked on
// a full or an empty ring; every stage must return, and the run ends with
// the first error, not with the errors the others raise once stopped.
TEST(StageControl, AFailureStopsEveryStageAndTheFirstErrorWins) {
  struct Case {
    int stage;       // 0 source, 1 relay, 2 sink (on the calling thread)
    uint64_t after;  // records the stage handles before it fails
    bool throws;     // false: it asks for the stop without an error
  };
  const Case cases[] = {{0, 0, true}, {0, 1000, true}, {1, 0, true},  {1, 700, true},
                        {2, 0, true}, {2, 5000, true}, {2, 50, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stage " << c.stage << " after " << c.after
                                    << (c.throws ? " throws" : " stops"));
    StageControl control;
    HandOff<Record> first(control, 2, 16), second(control, 1, 16);
    auto failHere = [&](int stage, uint64_t handled) {
      if (stage != c.stage || handled != c.after) return false;
      if (c.throws) throw std::runtime_error("stage " + std::to_string(stage));
      control.requestStop();
      return true;
    };
    // After a failure, a stage that finds the run stopped raises an error
    // of its own; after a plain stop it just returns.
    auto echo = [&] {
      if (c.throws && control.stopped()) throw std::logic_error("stopped");
    };
    const std::function<void()> stages[] = {[&] {  // an endless source
                                              for (uint64_t s = 0;; ++s) {
                                                if (failHere(0, s)) return;
                                                Record* chunk = first.claim();
                                                if (!chunk) return echo();
                                                chunk[0] = {s, checkOf(s)};
                                                first.publish(1);
                                              }
                                            },
                                            [&] {
                                              uint64_t handled = 0;
                                              for (;;) {
                                                if (failHere(1, handled)) return;
                                                auto in = first.next();
                                                if (in.empty()) return echo();
                                                Record* out = second.claim();
                                                if (!out) return echo();
                                                std::copy(in.begin(), in.end(), out);
                                                second.publish(in.size());
                                                first.release();
                                                ++handled;
                                              }
                                            },
                                            [&] {
                                              for (uint64_t handled = 0;; ++handled) {
                                                if (failHere(2, handled)) return;
                                                auto in = second.next();
                                                if (in.empty()) return echo();
                                                second.release();
                                              }
                                            }};
    if (c.throws) {
      try {
        runStages(control, stages);
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "stage " + std::to_string(c.stage));
      }
    } else {
      EXPECT_NO_THROW(runStages(control, stages));
    }
    EXPECT_TRUE(control.stopped());
  }
}

TEST(AvailableCores, FollowsTheAffinityMask) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  const unsigned inMask = static_cast<unsigned>(CPU_COUNT(&mask));
  EXPECT_EQ(availableCores(), inMask);

  // The mask is per thread on Linux: a thread narrows its own and asks.
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mask)) allowed.push_back(cpu);
  for (std::size_t keep = 1; keep <= std::min<std::size_t>(2, allowed.size()); ++keep) {
    unsigned seen = 0;
    int status = -1;
    std::thread([&] {
      cpu_set_t narrow;
      CPU_ZERO(&narrow);
      for (std::size_t i = 0; i < keep; ++i) CPU_SET(allowed[i], &narrow);
      status = sched_setaffinity(0, sizeof narrow, &narrow);
      seen = availableCores();
    }).join();
    ASSERT_EQ(status, 0);
    EXPECT_EQ(seen, keep);
  }
}

}  // namespace
}  // namespace marbex
