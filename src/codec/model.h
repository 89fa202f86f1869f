// All model state of one run and the per-symbol and per-bit steps that both
// coding directions call in the same order (see codec/coder.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/hitcache.h"
#include "common/config.h"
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

  int deltaEncode(int symbol) { return media.deltaEncode(symbol); }
  int deltaDecode(int value) { return media.deltaDecode(value); }

  // Start of a symbol: word position, counter limits, predicted-byte walk,
  // re-synchronisation of D and E, image priming, the per-byte flags.
  template <Pipeline P = Pipeline::AnyLevel>
  void startSymbol() {
    if (!mixes<P>()) {
      primeImages();
      ensemble.byteWellPredicted = 1;
      ensemble.predictionIntact = 1;
      return;
    }
    stats.startSymbol();
    counters.setSymbolLimits(stats.rankAverage, config.modelLevel);
    if (config.modelLevel == 0) {
      match.counterWalk(counters, stats.rankStability, stats.rankAverage);
      ensemble.resynchronise(match.predictedByte, match.matchLength, stats.wordPosition, stats.rankStability,
                             stats.rankAverage);
      match.beginLookahead(history, stats.rankAverage);
    }
    primeImages();
    symbolKeys_ = keyInputs();
    ensemble.byteWellPredicted = 1;
    ensemble.predictionIntact = 1;
  }

  template <Pipeline P = Pipeline::AnyLevel>
  float mixBit(int bitIndex, uint32_t symbolNumber) {
    if (!mixes<P>()) {
      ensemble.machines[kMachineA].prefetchSuccessors();
      pFinal = toFloat(ensemble.machines[kMachineA].nodeP0());
      return pFinal;
    }
    // While the bits still follow the predicted byte, walk on towards where
    // its search will lead.
    if (config.modelLevel == 0 && ensemble.predictionIntact) match.continueLookahead(history, kLookaheadNodes);
    std::array<float, kMachineCount> machineP0;
    for (int k = 0; k < kMachineCount; ++k) {
      ensemble.machines[k].prefetchSuccessors();
      machineP0[k] = toFloat(ensemble.machines[k].nodeP0());
    }
    bitContext_ = mixContext();
    // Amid its cascade the mixer also selects the counters if the last bit's
    // selection is still due, and starts fetching what the next bit needs,
    // for either value of this bit, while this one is mixed and coded.
    pFinal = mixer.mixBit(bitIndex, symbolNumber, bitContext_, counters, machineP0, ensemble.expectedBit,
                          {pendingBit_, &symbolKeys_});
    pendingBit_ = -1;
    return pFinal;
  }

  template <Pipeline P = Pipeline::AnyLevel>
  void learnBit(int bit) {
    if (mixes<P>()) mixer.learnBit(bit, bitContext_, counters);
  }

  template <Pipeline P = Pipeline::AnyLevel>
  void stepMachines(int bit) {
    if (mixes<P>())
      ensemble.stepAll(bit, pFinal);
    else
      ensemble.stepA(bit, pFinal);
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
    if (mixes<P>()) counters.hashContexts(bit);
  }

  bool mixing() const { return mixing_; }

  // The bytes this run holds: the model object and every table it obtained.
  // Pages stay untouched until used, so a run's resident memory reaches at
  // most this plus what the process itself takes.
  std::size_t footprintBytes() const {
    return sizeof(Model) + ensemble.footprintBytes() + history.footprintBytes() + hitCache.footprintBytes() +
           match.footprintBytes() + counters.footprintBytes() + mixer.footprintBytes();
  }

  // End of a symbol, with its coded value c.
  void byteUpdate(uint32_t symbolNumber, int c);

  const ModelConfig config;
  const MemoryPlan plan;
  Ensemble ensemble;
  History history;
  HitCache hitCache;
  MatchModel match;
  StreamStats stats;
  BitCounters counters;
  MediaDetector media;
  Mixer mixer;
  uint32_t imageContextBits = 0;
  float pFinal = 0.5f;  // the probability the last bit was coded with

 private:
  template <Pipeline P>
  bool mixes() const {
    if constexpr (P == Pipeline::AnyLevel)
      return mixing_;
    else
      return P == Pipeline::Mixing;
  }
  BitCounters::KeyInputs keyInputs() const {
    const uint32_t r = stats.alnumRun;
    return {stats.rankAverage,
            stats.rankStability,
            match.predictedByte,
            static_cast<uint32_t>(stats.wordStart),
            r,
            stats.wordBytes[r],
            stats.prevWordBytes[r],
            media.imageKind,
            imageContextBits};
  }
  MixContext mixContext() const {
    return {match.predictedByte,        stats.rankAverage,          stats.rankStability,
            stats.prevRankAverage,      stats.counterBoost,         ensemble.predictionIntact,
            ensemble.lastBytePredicted, ensemble.byteWellPredicted, media.imageKind};
  }
  void primeImages() {
    if (media.imageKind == 24 || media.imageKind == 8) primeNeighbours();
  }
  void primeNeighbours();

  const bool mixing_;        // model levels 0 and 1
  MixContext bitContext_{};  // what mixBit saw; nothing changes it before learnBit
  // The inputs of the counters' keys besides the bit history; all of them
  // are settled by the start of a symbol and hold for its eight bits.
  BitCounters::KeyInputs symbolKeys_{};
  int pendingBit_ = -1;  // a coded bit whose counter selection is still due
};

// Obtains all model state for a run and gives it its starting values. A
// failed allocation throws Error(Memory).
std::unique_ptr<Model> allocateModel(const ModelConfig& config, const MemoryPlan& plan);

}  // namespace marbex
