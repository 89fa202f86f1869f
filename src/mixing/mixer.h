// Mixer, secondary estimation and learning for model levels 0 and 1.
//
// Protocol: `startSymbol` before each symbol; per bit, `mixBit` weighs the fifteen predictions (two expected-bit
// estimates, eight counters, five machines) through a fixed cascade of blends
// and selections, looks the final blend up in the secondary tables and
// returns `pFinal`; everything it computed for the bit is left in `BitRecord`.
// After the bit is coded, `learnBit` scores every input by the probability it
// gave the coded bit and trains the secondary tables and the counters from
// that same record. `halveScores` runs once per symbol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "common/extended.h"
#include "common/test_peer.h"
#include "context/counters.h"
#include "dmc/ensemble.h"

namespace marbex {

// Slots of `mixScores`; slot 10 is the bestScore register, not an input.
enum ScoreSlot {
  kScoreGuessP14 = 0,
  kScoreGuessP70 = 1,
  kScoreSse5 = 2,
  kScoreSse4 = 3,
  kScoreSse3 = 4,
  kScoreSse2 = 5,
  kScoreSse1 = 6,
  kScoreHashed4 = 7,
  kScoreHashed3 = 8,
  kScoreHashed2 = 9,
  kScoreBest = 10,
  kScoreGuessBlend = 11,
  kScorePairBlend = 12,
  kScoreMachineE = 13,
  kScoreMachineD = 14,
  kScoreMachineC = 15,
  kScoreMachineB = 16,
  kScoreMachineA = 17,
  kScoreMachineBlend = 18,
  kScoreDirect7 = 19,
  kScoreDirect11 = 20,
  kScoreDirect17 = 21,
  kScoreHashed1 = 22,
  kScoreHashed0 = 23,
  kScoreSlots = 24
};

// What mixBit computed for the bit about to be coded; read by learnBit.
struct BitRecord {
  float guessP14 = 0, guessP70 = 0;
  std::array<BitCounter*, kCounterTables> counter{};  // the eight selected counters, by CounterTable
  std::array<float, kCounterTables> counterP{};       // their p0, after the 0.5 substitution
  // On x86 their counts as read, n0 | n1 << 8 by table: nothing changes a
  // counter between mixBit and learnBit, so learning counts from this copy.
  alignas(16) std::array<uint16_t, kCounterTables> counterLanes{};
  int32_t evenCounters = 0;  // nonzero when some counter has n0 = n1
  std::array<float, kMachineCount> machineP{};
  float machineBlend = 0;  // after the bucket refinement
  int32_t machineBucket = 0;
  float pairBlend = 0;
  float guessBlend = 0;  // after the last-bit forcing
  int32_t blendBucket = 0;
  int32_t plainBucket = 0;
  std::array<int32_t, 5> sseRow{};
  std::array<uint32_t*, 5> sseCell{};  // the (count 0, count 1) pair of each row at blendBucket
  std::array<float, 5> sseP{};
  int32_t sseChoice = 1;  // 1..5
  float pFinal = 0.5f;
  int32_t imageBoost = 0;
  int32_t errorBoost = 0;
};

// Per-bit inputs from the rest of the model.
struct MixContext {
  int32_t expectedBit;  // the bit the predicted byte expects
  int32_t rankAverage, rankStability, prevRankAverage, counterBoost;
  int32_t predictionIntact, lastBytePredicted;  // this byte's bits so far, the previous byte's, followed the prediction
  int32_t imageKind;
};

// The counters' per-bit steps that Mixer::mixBit can run amid its cascade.
// They neither read nor write anything the cascade uses, so there they
// fill its waits.
struct CounterSteps {
  // A coded bit whose counter selection (hashContexts) is still due, run
  // once the machine blend is formed and before the counters are read;
  // or -1.
  int pendingBit = -1;
  // Inputs of the next bit's keys (prepareNext), run after the pair
  // blend; or null.
  const BitCounters::KeyInputs* nextKeys = nullptr;
};

// Which share of a bit's work a Mixer runs. One thread runs all of it. The
// staged compressor gives the counters' share (the machine blend, reading
// the eight counters and training them) to one thread and the blend's
// share (everything from the pair blend to pFinal, and its learning) to
// the next, each with a Mixer of its own; where machines D and E are
// stepped before the counters, the machine blend (with the machines'
// scores and the bucket counts) is a share of its own, on the machines'
// thread, and the counters' share starts from it. The shares touch
// disjoint state, so each Mixer keeps its share's state alone and the
// shares meet only in what one hands the next.
enum class MixShare { All, Counters, Blend, Machines, CountersOnly };

// What the counters' share of a bit hands the blend's share: the counters'
// p0 after the 0.5 substitution and the machine blend, unrounded (it enters
// the later blends as the extended value).
struct CounterReading {
  std::array<float, kCounterTables> counterP;
  Ext machineBlend;
};

class Mixer {
 public:
  static constexpr int32_t kSseRows = 1376;
  static constexpr int32_t kSseColumns = 32;
  static constexpr int32_t kSseCounts = 2 * kSseRows * kSseColumns;  // both counts of every cell

  // Only the blend's share (or the whole) has secondary tables.
  explicit Mixer(MixShare share = MixShare::All);
  std::size_t footprintBytes() const { return sseCounts_ ? footprintFor() : 0; }
  static std::size_t footprintFor() { return std::size_t{kSseCounts} * sizeof(uint32_t); }

  void startSymbol() { byteWellPredicted_ = 1; }
  // Returns pFinal.
  float mixBit(int bitIndex, uint32_t symbolNumber, const MixContext& cx, BitCounters& counters,
               const MachinePredictions& machineP0, const CounterSteps& steps = {});
  void learnBit(int bit, const MixContext& cx, BitCounters& counters);
  void halveScores(uint32_t symbolNumber);

  // The two shares of mixBit and learnBit, on Mixers of their own, in this
  // order per bit: readCounters, blendBit, learnBlend, learnCounters (the
  // last two in either order). Together they compute exactly what mixBit and
  // learnBit compute. learnCounters takes the bit's pFinal, which only
  // 24-bit images with a rank average of at most 48 read.
  void readCounters(int bitIndex, const MixContext& cx, BitCounters& counters, const MachinePredictions& machineP0,
                    const CounterSteps& steps, CounterReading& out);
  void learnCounters(int bit, const MixContext& cx, BitCounters& counters, float pFinal);
  float blendBit(int bitIndex, uint32_t symbolNumber, const MixContext& cx, const CounterReading& in);
  void learnBlend(int bit, const MixContext& cx);
  // The counters' share split in two, in this order per bit: blendMachines
  // (returns the machine blend as the later blends take it), then, on
  // another Mixer, readCountersWith that blend; learnMachines and
  // learnCountersOnly after the bit. readCountersWith reads the blend only
  // where a counter takes its place (low ranks, a counter with n0 = n1) and
  // leaves out.machineBlend to the caller: the blend is another thread's
  // result, and reading it on every bit waits for its cache line.
  Ext blendMachines(int bitIndex, const MixContext& cx, const MachinePredictions& machineP0);
  void readCountersWith(int bitIndex, const MixContext& cx, BitCounters& counters, const Ext& machineBlend,
                        CounterReading& out);
  void learnMachines(int bit, const MixContext& cx);
  void learnCountersOnly(int bit, const MixContext& cx, BitCounters& counters, float pFinal);

  // Inspection for tests and tools: what the last mixBit computed, the
  // scores, the weight of each score, and the secondary and bucket counts.
  const BitRecord& record() const { return record_; }
  const std::array<float, kScoreSlots>& scores() const { return scores_; }
  const std::array<float, 200>& weightTable() const { return weightTable_; }
  uint32_t sse(int bit, int32_t row, int32_t column) const {
    return sseCounts_[(row * kSseColumns + column) * 2 + bit];
  }
  uint32_t machineBucketCount(int bit, int32_t bucket) const { return machineBucketCounts_[bit][bucket]; }

 private:
  friend struct test::Peer;

  uint32_t& sse(int bit, int32_t row, int32_t column) { return sseCounts_[(row * kSseColumns + column) * 2 + bit]; }
  // laterBlend: the counters-only share's machine blend, read only where
  // it stands in for a counter.
  template <MixShare share>
  float mixShare(int bitIndex, uint32_t symbolNumber, const MixContext& cx, BitCounters* counters,
                 const MachinePredictions* machineP0, const CounterSteps& steps, CounterReading* reading,
                 const Ext* laterBlend = nullptr);
  template <MixShare share>
  void learnShare(int bit, const MixContext& cx, BitCounters* counters, float pFinal);
  void counterRatios();
  void secondaryRatios();
  float weight(float score) const { return weightTable_[truncI32(score)]; }
  // The weight as the blends of values of type V take it: the estimates
  // sum in double precision and read the same values widened, once.
  template <class V>
  auto weightOf(float score) const {
    if constexpr (std::is_same_v<V, float>)
      return weightTableWide_[truncI32(score)];
    else
      return weight(score);
  }
  template <class V>
  static V as(float v) {
    if constexpr (std::is_same_v<V, float>)
      return v;
    else
      return ext(v);
  }
  template <class V, class Add>
  void blendTerms(Add&& add, V machineBlend, const V* guessBlend) const;
  template <class V, class Add>
  void richTerms(Add&& add, V machineBlend) const;
  Ext plainBlend(Ext machineBlend) const;
  // Boost amounts for the learning step.
  void boostInputs(const MixContext& cx) {
    record_.imageBoost = cx.rankStability > 20 ? 48 : 2 * cx.rankAverage;
    const int32_t ra = cx.rankAverage;
    record_.errorBoost = ra < 9 ? 48 : ra <= 16 ? 32 : ra <= 32 ? 16 : ra <= 48 ? 8 : ra <= 64 ? 4 : ra <= 96 ? 2 : 1;
  }
  using CounterBoosts = std::array<int16_t, kCounterTables>;  // each 0..56
  CounterBoosts boostAmounts(int bit, bool scaled, int32_t amount, const MixContext& cx);
  void scaledBoosts(int bit, int32_t amount, CounterBoosts& boost) const;
  void countBit(int bit, const CounterBoosts& boost, const BitCounters& counters);
  template <int bit>
  void creditScores();
  template <int bit>
  void creditBlendScores();
  template <int bit>
  void creditMachines();

  std::array<float, kScoreSlots> scores_{};
  std::array<float, 200> weightTable_{};  // score i weighs i^17
  BitRecord record_;
  // sseCounts0 and sseCounts1 interleaved: both counts of a cell share a cache line.
  std::unique_ptr<uint32_t[]> sseCounts_;
  std::array<double, 200> weightTableWide_{};  // weightTable_ in double precision
  // The expected-bit estimates {p14, p70} at bit position m, at m while the
  // expected bit is 0 and at 8 + m while it is 1.
  std::array<std::array<float, 2>, 16> guessEstimates_{};
  // How far pFinal moves towards 0.5 at bit position m once a bit of the
  // byte was mispredicted.
  std::array<float, 8> fade_{};
  std::array<std::array<uint32_t, 64>, 2> machineBucketCounts_{};
  // Rows 2 to 4's offsets by the symbol number, for the symbol rowsSymbol_
  // (set by init).
  std::array<int32_t, 3> symbolRows_{};
  uint32_t rowsSymbol_ = 0;
  int32_t steadyRepeats_ = 0;
  int32_t lastRankDrift_ = 0;
  int32_t byteWellPredicted_ = 1;  // every bit of this byte so far was the more probable one
};

}  // namespace marbex
