// All model state of one run and the per-symbol and per-bit steps that
// codeSymbol (codec/sequence.h) calls in their one order.
//
// The parts hand each other named records: per symbol, the statistics and
// the match model's prediction become ResyncInputs (machines D and E),
// ImageNeighbours (priming and the image key) and KeyInputs (the counters'
// keys); per bit, the machines' MachinePredictions and a MixContext go to
// the mixer, whose BitRecord its learning step reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "codec/hitcache.h"
#include "common/config.h"
#include "common/memory_limit.h"
#include "common/test_peer.h"
#include "context/counters.h"
#include "context/history.h"
#include "context/match.h"
#include "context/media.h"
#include "dmc/ensemble.h"
#include "mixing/mixer.h"

namespace marbex {

// Which steps a model runs: levels 0 and 1 mix all models, level 2 codes
// with machine A alone. The coding loops fix it per run at compile time, so
// the per-bit steps carry no level checks; other callers decide at run time.
enum class Pipeline { AnyLevel, Mixing, MachineA };

class Model {
 public:
  // Match-tree nodes the lookahead visits per bit. Each visit waits for the
  // node the one before it fetched, so once the tree outgrows the cache,
  // every visit beyond the first few of a bit holds the bit up; two a bit
  // (sixteen a symbol, where a search of text runs to some thirty nodes)
  // beat four in the larger memory classes and lose nothing in class 0.
  static constexpr int kLookaheadNodes = 2;

  // Obtains and initialises every table; throws std::bad_alloc.
  Model(const ModelConfig& config, const MemoryPlan& plan);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  int deltaEncode(int symbol) { return media_.deltaEncode(symbol); }
  int deltaDecode(int value) { return media_.deltaDecode(value); }

  // Start of a symbol: word position, counter limits, predicted-byte walk,
  // re-synchronisation of D and E, image priming, the per-byte flags.
  template <Pipeline P = Pipeline::AnyLevel>
  void startSymbol() {
    if (!mixes<P>()) {
      primeImages();
      return;
    }
    stats_.startSymbol();
    counters_->setSymbolLimits(stats_.rankAverage(), config.modelLevel);
    if (config.modelLevel == 0) {
      match_.preferCounters(stats_.rankStability(), stats_.rankAverage(), [this] { return counters_->predictByte(); });
      ensemble_.resynchronise({match_.predictedByte(), match_.matchLength(), stats_.wordPosition(),
                               stats_.rankStability(), stats_.rankAverage(), prediction_.lastIntact()});
      match_.beginLookahead(history_, stats_.rankAverage());
    }
    symbolKeys_ = keyInputs(primeImages());
    prediction_.startSymbol(match_.predictedByte());
    mixer_->startSymbol();
  }

  template <Pipeline P = Pipeline::AnyLevel>
  float mixBit(int bitIndex, uint32_t symbolNumber) {
    if (!mixes<P>()) {
      pFinal_ = ensemble_.predictA();
      return pFinal_;
    }
    // While the bits still follow the predicted byte, walk on towards where
    // its search will lead.
    if (config.modelLevel == 0 && prediction_.intact()) match_.continueLookahead(history_, kLookaheadNodes);
    const MachinePredictions machineP0 = ensemble_.predict();
    bitContext_ = mixContext(bitIndex);
    // Amid its cascade the mixer also selects the counters if the last bit's
    // selection is still due, and starts fetching what the next bit needs,
    // for either value of this bit, while this one is mixed and coded.
    pFinal_ = mixer_->mixBit(bitIndex, symbolNumber, bitContext_, *counters_, machineP0, {pendingBit_, &symbolKeys_});
    pendingBit_ = -1;
    return pFinal_;
  }

  template <Pipeline P = Pipeline::AnyLevel>
  void learnBit(int bit) {
    if (!mixes<P>()) return;
    mixer_->learnBit(bit, bitContext_, *counters_);
    prediction_.noteBit(bit == bitContext_.expectedBit);
  }

  template <Pipeline P = Pipeline::AnyLevel>
  void stepMachines(int bit) {
    if (mixes<P>())
      ensemble_.stepAll(bit);
    else
      ensemble_.stepA(bit, pFinal_);
  }

  // The counter selection after a coded bit, left due to the next mixBit,
  // which runs it amid its cascade: for the bits within a symbol.
  template <Pipeline P = Pipeline::AnyLevel>
  void deferCounterSelection(int bit) {
    if (mixes<P>()) pendingBit_ = bit;
  }
  // The same selection at once: after a symbol's last bit.
  template <Pipeline P = Pipeline::AnyLevel>
  void selectCounters(int bit) {
    if (mixes<P>()) counters_->hashContexts(bit);
  }
  // End of a symbol, with its coded value c.
  void byteUpdate(uint32_t symbolNumber, int c);

  bool mixing() const { return mixing_; }

  // The front end of speed mode 3, which the coding loops run around the model.
  HitCache& hitCache() { return hitCache_; }

  // The bytes this run holds: the model object and every table it obtained.
  // Pages stay untouched until used, so a run's resident memory reaches at
  // most this plus what the process itself takes.
  std::size_t footprintBytes() const {
    return sizeof(Model) + ensemble_.footprintBytes() + history_.footprintBytes() + hitCache_.footprintBytes() +
           match_.footprintBytes() + (counters_ ? counters_->footprintBytes() : 0) +
           (mixer_ ? mixer_->footprintBytes() : 0);
  }
  // The same for a model not yet allocated.
  static std::size_t footprintFor(const ModelConfig& config, const MemoryPlan& plan);

  // Read-only views of the parts, for tests and tools; coding never needs
  // them. The counters and the mixer exist at model levels 0 and 1 only.
  struct Parts {
    const Ensemble& ensemble;
    const History& history;
    const MatchModel& match;
    const StreamStats& stats;
    const BitCounters* counters;
    const MediaDetector& media;
    const Mixer* mixer;
    const BytePrediction& prediction;
  };
  Parts inspect() const {
    return {
        ensemble_,  history_, match_, stats_, counters_ ? &*counters_ : nullptr, media_, mixer_ ? &*mixer_ : nullptr,
        prediction_};
  }

  const ModelConfig config;
  const MemoryPlan plan;

 private:
  friend struct test::Peer;
  // Runs the same steps spread over several threads (codec/staged.h).
  friend class StagedEncoder;

  // byteUpdate's share in media detection, the history, the match model and
  // the statistics, at the mixing levels; returns whether the newline rule
  // sends the machines to their start state.
  bool advanceContexts(uint32_t symbolNumber, int c);

  template <Pipeline P>
  bool mixes() const {
    if constexpr (P == Pipeline::AnyLevel)
      return mixing_;
    else
      return P == Pipeline::Mixing;
  }
  // Inside an image, primes the machines; returns the image key of the
  // counters (0 outside an image, where no key reads it).
  uint32_t primeImages() {
    const ImageNeighbours neighbours = media_.neighbours(history_);
    if (neighbours.imageKind == kNoImage) return 0;
    // Model level 2 keeps no bit history: machine A walks 32 zeros after the
    // neighbours.
    ensemble_.prime(neighbours, mixing_ ? counters_->bitHistory() : 0, pFinal_);
    return neighbours.contextBits();
  }
  BitCounters::KeyInputs keyInputs(uint32_t imageContextBits) const {
    return {
        stats_.rankAverage(), stats_.rankStability(), match_.predictedByte(), static_cast<uint32_t>(stats_.wordStart()),
        stats_.alnumRun(),    stats_.wordByte(),      stats_.prevWordByte(),  media_.imageKind(),
        imageContextBits};
  }
  MixContext mixContext(int bitIndex) const {
    return {prediction_.expectedBit(bitIndex), stats_.rankAverage(),  stats_.rankStability(),
            stats_.prevRankAverage(),          stats_.counterBoost(), prediction_.intact(),
            prediction_.lastIntact(),          media_.imageKind()};
  }

  // The parts start on cache lines of their own: the staged compressor
  // runs them on different threads.
  const bool mixing_;  // model levels 0 and 1
  alignas(kCacheLine) Ensemble ensemble_;
  alignas(kCacheLine) History history_;
  alignas(kCacheLine) HitCache hitCache_;
  alignas(kCacheLine) MatchModel match_;  // empty below level 0
  alignas(kCacheLine) StreamStats stats_;
  alignas(kCacheLine) std::optional<BitCounters> counters_;  // levels 0 and 1
  alignas(kCacheLine) MediaDetector media_;
  alignas(kCacheLine) std::optional<Mixer> mixer_;  // levels 0 and 1
  alignas(kCacheLine) BytePrediction prediction_;
  alignas(kCacheLine) float pFinal_ = 0.5f;  // the probability the last bit was coded with
  MixContext bitContext_{};                  // what mixBit saw; nothing changes it before learnBit
  // The inputs of the counters' keys besides the bit history; all of them
  // are settled by the start of a symbol and hold for its eight bits.
  BitCounters::KeyInputs symbolKeys_{};
  int pendingBit_ = -1;  // a coded bit whose counter selection is still due
};

// Obtains all model state for a run and gives it its starting values. A
// model that cannot fit the limits the process can read (memoryRoom) is
// refused before anything is allocated, and a failed allocation too, with
// Error(Memory).
std::unique_ptr<Model> allocateModel(const ModelConfig& config, const MemoryPlan& plan);
// The same against the room given (tests).
std::unique_ptr<Model> allocateModel(const ModelConfig& config, const MemoryPlan& plan, const MemoryRoom& room);

}  // namespace marbex
