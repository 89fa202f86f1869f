// What the tests reach inside the model's parts: states that no input sets
// up (a slot planted with counts, scores chosen for a mixer, a machine
// placed on a node) and internals that no behaviour shows on its own. The
// parts name this struct as a friend and nothing else uses it.
#pragma once

#include <array>
#include <cstdint>

#include "codec/model.h"
#include "context/counters.h"
#include "context/history.h"
#include "context/match.h"
#include "context/media.h"
#include "dmc/ensemble.h"
#include "dmc/machine.h"
#include "mixing/mixer.h"

namespace marbex::test {

struct Peer {
  // A model's parts.
  static Ensemble& ensemble(Model& m) { return m.ensemble_; }
  static StreamStats& stats(Model& m) { return m.stats_; }
  static MatchModel& match(Model& m) { return m.match_; }
  static BitCounters& counters(Model& m) { return *m.counters_; }
  static MediaDetector& media(Model& m) { return m.media_; }
  static Mixer& mixer(Model& m) { return *m.mixer_; }
  static BytePrediction& prediction(Model& m) { return m.prediction_; }

  // The history ring: its position and every entry, the initial pattern
  // filled in everywhere.
  static int32_t& pos(History& h) { return h.pos_; }
  static HistoryEntry* entries(History& h) {
    h.fillTo(h.size_);
    return h.entries_.get();
  }

  // The statistics' internals and set-up.
  static const std::array<uint8_t, 256>& mtfList(const StreamStats& s) { return s.mtfList_; }
  static uint32_t& rankCount(StreamStats& s) { return s.rankCount_; }
  static uint32_t rankCount(const StreamStats& s) { return s.rankCount_; }
  static uint32_t& rankSum(StreamStats& s) { return s.rankSum_; }
  static uint32_t rankSum(const StreamStats& s) { return s.rankSum_; }
  static int32_t& rankAverage(StreamStats& s) { return s.rankAverage_; }
  static int32_t& prevRankAverage(StreamStats& s) { return s.prevRankAverage_; }
  static int32_t& rankStability(StreamStats& s) { return s.rankStability_; }
  static int32_t& counterBoost(StreamStats& s) { return s.counterBoost_; }
  static int32_t& wordPosition(StreamStats& s) { return s.wordPosition_; }
  static const std::array<uint8_t, 256>& wordBytes(const StreamStats& s) { return s.wordBytes_; }
  static const std::array<uint8_t, 256>& prevWordBytes(const StreamStats& s) { return s.prevWordBytes_; }

  // The match model's prediction, set by hand.
  static uint8_t& predictedByte(MatchModel& m) { return m.predictedByte_; }
  static uint32_t& matchLength(MatchModel& m) { return m.matchLength_; }

  static int32_t& lastIntact(BytePrediction& p) { return p.lastIntact_; }

  // Counters: a slot's key and counts, the bit history, the probe length
  // and the hashed selections.
  static HashSlot& slot(BitCounters& c, uint32_t s) { return c.slots_[s]; }
  static uint32_t& bitHistory(BitCounters& c) { return c.bitHistory_; }
  static int32_t& probeLimit(BitCounters& c) { return c.probeLimit_; }
  static std::array<uint32_t, 5>& hashSlots(BitCounters& c) { return c.hashSlot_; }

  static uint32_t& imageWidth(MediaDetector& m) { return m.imageWidth_; }
  static int32_t& audioBits(MediaDetector& m) { return m.audioBits_; }
  static int32_t& audioChannels(MediaDetector& m) { return m.audioChannels_; }
  static int32_t* filterHistory(MediaDetector& m) { return m.filterHistory_; }

  // A machine of an ensemble, and a node's counts.
  static DmcMachine& machine(Ensemble& e, int k) { return e.machines_[k]; }
  static DmcNode& node(DmcMachine& m, uint32_t index) { return m.nodes_[index]; }

  // The mixer's learned state.
  static std::array<float, kScoreSlots>& scores(Mixer& m) { return m.scores_; }
  static uint32_t& sse(Mixer& m, int bit, int32_t row, int32_t column) { return m.sse(bit, row, column); }
  static int32_t& steadyRepeats(Mixer& m) { return m.steadyRepeats_; }
  static int32_t& lastRankDrift(Mixer& m) { return m.lastRankDrift_; }
};

}  // namespace marbex::test
