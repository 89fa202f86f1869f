#include "codec/staged.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <new>

#include "codec/arith.h"
#include "codec/error.h"
#include "codec/format.h"
#include "codec/runs.h"
#include "codec/sequence.h"
#include "common/threads.h"

namespace marbex {
namespace {

// A stage hands on its progress after at most this many symbols, and the
// ring holds this many runs: runs of a few hundred symbols make the
// wake-ups rare, and a few runs of slack let a stage's slow spell pass
// without stalling the others.
constexpr uint32_t kRunSymbols = 256;
constexpr uint32_t kRingSymbols = 8 * kRunSymbols;
static_assert((kRingSymbols & (kRingSymbols - 1)) == 0);

// How far ahead a stage starts loading the records it will read.
constexpr uint32_t kPrefetchAhead = 2;

// What a source record says about its symbol.
enum : uint8_t {
  kWalk = 1,          // level 0: the counters' walk predicts the byte; their thread steps D and E
  kFeedback = 2,      // the counters learn from pFinal: the mixer's thread runs them
  kToRoot = 4,        // after this symbol the newline rule sends the machines to their start state
  kLast = 8,          // nothing follows
  kInputFailed = 16,  // not a symbol: the input failed here
};

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int stagedThreads(const ModelConfig& config) {
  if (config.modelLevel > 1 || config.hitCacheOn == 1) return 1;
  return kStagedStages;
}

class StagedEncoder {
 public:
  StagedEncoder(Model& model, Reader& input, Writer& output, const CodingOptions& options, int threads,
                const StagedHooks* hooks);

  std::optional<CodingResult> run();

  // What a run takes beyond the model, for a memory limit.
  static uint64_t extraBytes(const MemoryPlan& plan) {
    return sizeof(StagedEncoder) + sizeof(MixerStage) +
           uint64_t{kRingSymbols} *
               (sizeof(SourceRecord) + sizeof(PlanRecord) + sizeof(MachineRecord) + sizeof(CounterRecord)) +
           Ensemble::separateRelayoutBytes(plan);
  }

 private:
  // Written by the source for every symbol.
  struct alignas(kCacheLine) SourceRecord {
    uint32_t symbolNumber;
    uint8_t value;  // as coded, after the audio filter
    uint8_t flags;
    ResyncInputs resync;  // lastBytePredicted left to the stage that re-synchronises
    int32_t prevRankAverage, counterBoost;
    ImageNeighbours neighbours;
    BitCounters::KeyInputs keys;  // predictedByte as the match model gives it
  };
  // The counters' selections for the symbol's bits, made from the source
  // record's keys (a walk changes them: then the counters' stage plans
  // again), by the source or the machines' stage (see plansInMachines_).
  struct alignas(kCacheLine) PlanRecord {
    BitCounters::SymbolPlan plan;
  };
  // Written by the machines' stage (A to C) and the tail (D, E, the blend).
  struct alignas(kCacheLine) MachineRecord {
    std::array<MachinePredictions, 8> p;
    std::array<Ext, 8> blend;  // the machine blend of each bit (not on a walk's symbols)
  };
  // Written by the counters' stage.
  struct alignas(kCacheLine) CounterRecord {
    std::array<CounterReading, 8> bits;
    uint8_t predictedByte;  // after the walk
  };

  // The counters' stage's own state besides the model's parts it owns.
  struct CounterStage {
    Mixer mixer{MixShare::CountersOnly};  // the boosts' state
    bool walk = false;                    // this symbol's byte is the walk's
    int32_t lastIntact = 0;               // the previous symbol followed its predicted byte
    bool away = false;                    // the mixer's thread holds the counters
    int pendingBit = -1;                  // a coded bit whose selection is still due
    MixContext cx{};
    uint8_t predictedByte = 0;
    const BitCounters::SymbolPlan* plan = nullptr;  // this symbol's selections
    BitCounters::SymbolPlan walkPlan{};             // the selections after a walk
    // The next symbol, when its record is there in time: its slots load a
    // bit per bit of this symbol.
    const SourceRecord* ahead = nullptr;
    const BitCounters::SymbolPlan* aheadPlan = nullptr;
    uint32_t aheadHistory = 0;  // the bit history before the next symbol's bit being loaded
    bool nextLoaded = false;    // the symbol after the last one has its slots loading
  };

  // Each stage's own state starts on a cache line of its own, away from
  // what the others write.
  //
  // The tail's: the machine blend's state besides D and E; at level 0 the
  // thread running the counters' walk borrows all three.
  alignas(kCacheLine) Mixer machineMixer_{MixShare::Machines};
  struct TailStage {
    int32_t lastIntact = 0;  // the previous symbol followed its predicted byte
    bool away = false;       // D, E and the blend are with the thread running the walk
    bool withMixer = false;  // ... and some walk of the stretch ran on the mixer's thread
  };
  TailStage tailStage_;
  int32_t tailLastIntact_ = 0;  // set by the walk's thread, read once the tail is back

  struct alignas(kCacheLine) MixerStage {
    MixerStage(Writer& writer, const CodingOptions& options) : out(writer), coder(out), pace(options, 0) {}
    Writer& out;
    ArithmeticEncoder coder;
    int32_t lastIntact = 0;
    int32_t intact = 1;
    ProgressPace pace;
  };

  void thread(int t);
  bool waitFor(int t, const StageProgress& progress, uint32_t count, uint32_t& reached);
  void produce(uint32_t slot, uint32_t symbolNumber);
  void planSymbol(uint32_t slot, uint32_t& history);
  void prefetchRecords(int firstStage, int endStage, uint32_t slot) const;
  void machinesSymbol(uint32_t slot);
  bool tailSymbol(int t, uint32_t i, uint32_t slot);
  void countersSymbol(uint32_t slot, uint32_t next, uint32_t available);
  void countersBegin(uint32_t slot, uint32_t next, uint32_t available);
  void countersRead(uint32_t slot, int bitIndex);
  void countersLearn(uint32_t slot, int bitIndex, int bit, float pFinal);
  void countersEnd(uint32_t slot);
  void mixerSymbol(uint32_t slot, bool withCounters, uint32_t next, uint32_t available);
  MixContext mixContext(const SourceRecord& rec, uint8_t predictedByte, int bitIndex) const;
  bool takeCountersBack(int t, uint32_t symbol);

  alignas(kCacheLine) Model& m_;
  const int level_;
  const int threads_;
  const StagedHooks* hooks_;
  StagedReport* report_;
  std::array<int, kStagedStages + 1> firstStage_{};  // thread t runs stages [firstStage_[t], firstStage_[t + 1])
  std::array<int, kStagedStages> threadOf_{};
  bool countersWithMixer_ = false;
  bool plansInMachines_ = false;

  StageControl control_;
  std::unique_ptr<StageProgress> started_;  // opened by the calling thread once every thread runs
  std::array<std::unique_ptr<StageProgress>, kStagedStages> done_;  // symbols each thread has finished

  std::unique_ptr<SourceRecord[]> source_;
  std::unique_ptr<PlanRecord[]> plans_;
  std::unique_ptr<MachineRecord[]> machines_;
  std::unique_ptr<CounterRecord[]> counters_;
  Reader& reader_;
  const CodingOptions& options_;
  std::unique_ptr<MixerStage> mixer_;
  alignas(kCacheLine) CounterStage counterStage_;
  alignas(kCacheLine) uint32_t machinesHistory_ = 0;  // the machines' stage's copy of the bit history, when it plans

  // The source's read failure, thrown where the single loop meets it.
  alignas(kCacheLine) std::exception_ptr inputError_;
  int inputErrno_ = 0;
  bool startedAll_ = false;
  CodingResult result_;
  std::array<StagedReport::Thread, kStagedStages> times_{};
  StagedReport counts_;
  bool lastWalk_ = false, lastFeedback_ = false;
  uint32_t sourceHistory_ = 0;  // the source's copy of the counters' bit history
};

StagedEncoder::StagedEncoder(Model& model, Reader& input, Writer& output, const CodingOptions& options, int threads,
                             const StagedHooks* hooks)
    : m_(model),
      level_(model.config.modelLevel),
      threads_(std::min(threads, stagedThreads(model.config))),
      hooks_(hooks),
      report_(hooks ? hooks->report : nullptr),
      reader_(input),
      options_(options) {
  // Consecutive stages share a thread where there are fewer threads than
  // stages, grouped by their busy times on text: at level 0 the counters'
  // stage is the slowest, then the source (the match model), the mixer's,
  // the tail (D and E, re-synchronised twice a symbol) and A to C; at level
  // 1 the counters', then the mixer's, and the others far below.
  static constexpr int kPlans[2][kStagedStages + 1][kStagedStages + 1] = {
      // level 0
      {{}, {}, {0, 3, 5}, {0, 2, 4, 5}, {0, 1, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      // level 1
      {{}, {}, {0, 3, 5}, {0, 3, 4, 5}, {0, 1, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
  };
  for (int t = 0; t <= threads_; ++t) firstStage_[t] = kPlans[level_][threads_][t];
  for (int t = 0; t < threads_; ++t)
    for (int s = firstStage_[t]; s < firstStage_[t + 1]; ++s) threadOf_[s] = t;
  countersWithMixer_ = threadOf_[kCountersStage] == threadOf_[kMixerStage];
  // At level 0 the match model's search makes the source the slowest stage,
  // while A to C on a thread of their own wait most of the time: there they
  // plan the counters' selections, some sixth of the source's work.
  plansInMachines_ = level_ == 0 && firstStage_[threadOf_[kMachinesStage]] == kMachinesStage &&
                     firstStage_[threadOf_[kMachinesStage] + 1] == kMachinesStage + 1;

  try {
    // D and E move to the counters' thread at level 0; their pools then
    // reorder through a map of their own.
    if (threadOf_[kMachinesStage] != threadOf_[kTailStage] ||
        (level_ == 0 && (threadOf_[kMachinesStage] != threadOf_[kCountersStage] ||
                         threadOf_[kMachinesStage] != threadOf_[kMixerStage])))
      m_.ensemble_.separateRelayout(m_.plan);
    started_ = std::make_unique<StageProgress>(control_);
    for (int t = 0; t < threads_; ++t) done_[t] = std::make_unique<StageProgress>(control_);
    source_.reset(new SourceRecord[kRingSymbols]);
    plans_.reset(new PlanRecord[kRingSymbols]);
    machines_.reset(new MachineRecord[kRingSymbols]);
    counters_.reset(new CounterRecord[kRingSymbols]);
    mixer_ = std::make_unique<MixerStage>(output, options);
  } catch (const std::bad_alloc&) {
    throw Error(ErrorCode::Memory);
  }
}

std::optional<CodingResult> StagedEncoder::run() {
  std::vector<std::function<void()>> stages;
  for (int t = 0; t < threads_; ++t) {
    stages.push_back([this, t] {
      if (t + 1 == threads_) {
        // The calling thread: every other thread has started. As EncodeRun
        // starts (codec/runs.h).
        startedAll_ = true;
        started_->publish(1);
        if (options_.listener) options_.listener->onStart(Direction::Encode);
        if (options_.outputLimit) mixer_->out.setLimit(mixer_->out.count() + options_.outputLimit);
        writeHeader(mixer_->out, m_.config);
      }
      thread(t);
    });
  }
  try {
    runStages(control_, stages);
  } catch (...) {
    if (!startedAll_) return std::nullopt;
    if (report_) *report_ = {};
    throw;
  }
  if (report_) {
    *report_ = counts_;
    for (int t = 0; t < threads_; ++t) report_->threads.push_back(times_[t]);
  }
  return result_;
}

bool StagedEncoder::waitFor(int t, const StageProgress& progress, uint32_t count, uint32_t& reached) {
  if (!report_) return progress.waitFor(count, reached);
  bool blocked = false;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = progress.waitFor(count, reached, &blocked);
  if (blocked) times_[t].waitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok;
}

void StagedEncoder::thread(int t) {
  const int first = firstStage_[t], end = firstStage_[t + 1];
  const bool lastThread = t + 1 == threads_;
  StageProgress& done = *done_[t];
  uint32_t reached = 0;
  if (!lastThread && !waitFor(t, *started_, 1, reached)) return;
  times_[t].firstStage = first;
  times_[t].endStage = end;
  const double cpuStart = report_ ? threadCpuSeconds() : 0;
  struct Times {
    StagedEncoder& e;
    int t;
    double start;
    ~Times() {
      if (e.report_) e.times_[t].cpuSeconds = threadCpuSeconds() - start;
    }
  } times{*this, t, cpuStart};

  for (uint32_t i = 0;;) {
    // The symbols this thread may take on: a run the ring has room for
    // (the source), or what the thread before it has finished.
    uint32_t runEnd, available;
    if (t == 0) {
      if (!waitFor(t, *done_[threads_ - 1], i + kRunSymbols - kRingSymbols, reached)) return;
      runEnd = i + kRunSymbols;
    } else {
      if (!waitFor(t, *done_[t - 1], i + 1, reached)) return;
      runEnd = reached - i > kRunSymbols ? i + kRunSymbols : reached;
    }
    if (hooks_ && hooks_->beforeRun)
      for (int s = first; s < end; ++s) hooks_->beforeRun(s, i + 1);
    if (t == 0) {
      // The source fills its whole run first, so the stages after it on
      // this thread see the run's symbols ahead.
      for (uint32_t k = i; k != runEnd; ++k) {
        produce(k & (kRingSymbols - 1), k + 1);
        if (source_[k & (kRingSymbols - 1)].flags & kLast) {
          runEnd = k + 1;
          break;
        }
      }
      available = runEnd;
    } else {
      available = reached;
    }
    const int from = t == 0 ? kMachinesStage : first;
    for (; i != runEnd; ++i) {
      const uint32_t slot = i & (kRingSymbols - 1);
      const SourceRecord& rec = source_[slot];
      // The records a few symbols on were written on other cores: their
      // lines start moving here while this symbol is worked on.
      if (t != 0 && available - i > kPrefetchAhead)
        prefetchRecords(from, end, (i + kPrefetchAhead) & (kRingSymbols - 1));
      if (!(rec.flags & kInputFailed)) {
        for (int s = from; s < end; ++s) {
          switch (s) {
            case kMachinesStage:
              machinesSymbol(slot);
              break;
            case kTailStage:
              if (!tailSymbol(t, i, slot)) return;
              break;
            case kCountersStage:
              if (rec.flags & kFeedback) {
                // The mixer's thread runs the counters for this symbol.
                counterStage_.away = !countersWithMixer_;
              } else {
                if (counterStage_.away && !takeCountersBack(t, i)) return;
                countersSymbol(slot, i + 1, available);
              }
              break;
            case kMixerStage:
              mixerSymbol(slot, (rec.flags & kFeedback) != 0, i + 1, available);
              break;
          }
        }
      }
      if (rec.flags & kLast) {
        done.publish(i + 1);
        if (lastThread) {
          if (rec.flags & kInputFailed) {
            errno = inputErrno_;
            std::rethrow_exception(inputError_);
          }
          mixer_->coder.finish();
          mixer_->out.flush();
          result_.inputBytes = rec.symbolNumber - 1;
          result_.outputBytes = kFramingBytes + mixer_->coder.bodyBytes;
        }
        return;
      }
    }
    done.publish(i);
  }
}

// After a stretch of symbols whose counters the mixer's thread ran: they
// come back once that thread has finished the stretch. Everything before
// `symbol` is done here, so that is published first; the mixer's thread
// may be waiting for it.
bool StagedEncoder::takeCountersBack(int t, uint32_t symbol) {
  done_[t]->publish(symbol);
  uint32_t reached = 0;
  if (!waitFor(t, *done_[threads_ - 1], symbol, reached)) return false;
  counterStage_.away = false;
  return true;
}

template <class T>
static void prefetchLines(const T& object) {
  const char* p = reinterpret_cast<const char*>(&object);
  for (std::size_t offset = 0; offset < sizeof(T); offset += 64) __builtin_prefetch(p + offset, 0);
}

void StagedEncoder::prefetchRecords(int first, int end, uint32_t slot) const {
  prefetchLines(source_[slot]);
  if (first == kTailStage) prefetchLines(machines_[slot].p);
  if (first <= kCountersStage && kCountersStage < end && first > kTailStage) {
    prefetchLines(plans_[slot]);
    prefetchLines(machines_[slot].blend);
  }
  if (first <= kMixerStage && kMixerStage < end && first > kCountersStage) {
    prefetchLines(counters_[slot]);
    prefetchLines(machines_[slot].blend);
  }
}

void StagedEncoder::produce(uint32_t slot, uint32_t a) {
  SourceRecord& rec = source_[slot];
  int x;
  try {
    x = reader_.get();
  } catch (...) {
    // The single loop meets the failure after the symbols before it, so
    // the mixer's thread codes them before it throws it.
    inputError_ = std::current_exception();
    inputErrno_ = errno;
    rec.flags = kLast | kInputFailed;
    return;
  }
  const bool last = x < 0;
  const int value = m_.media_.deltaEncode(last ? kEndSymbol : x);
  StreamStats& st = m_.stats_;
  st.startSymbol();
  rec.symbolNumber = a;
  rec.value = static_cast<uint8_t>(value);
  rec.resync = {m_.match_.predictedByte(), m_.match_.matchLength(), st.wordPosition(),
                st.rankStability(),        st.rankAverage(),        0};
  rec.prevRankAverage = st.prevRankAverage();
  rec.counterBoost = st.counterBoost();
  rec.neighbours = m_.media_.neighbours(m_.history_);
  rec.keys = m_.keyInputs(rec.neighbours.imageKind != 0 ? rec.neighbours.contextBits() : 0);
  const bool walk =
      level_ == 0 && MatchModel::countersPreferred(st.rankStability(), st.rankAverage(), m_.match_.matchLength());
  // 24-bit images below a rank average of 49 boost the counters by pFinal.
  const bool feedback = rec.keys.imageKind == kImage24 && rec.keys.rankAverage <= 48;
  counts_.symbols += 1;
  counts_.walkSymbols += walk;
  counts_.walkStretches += walk && !lastWalk_;
  counts_.feedbackSymbols += feedback;
  counts_.feedbackStretches += feedback && !lastFeedback_;
  lastWalk_ = walk;
  lastFeedback_ = feedback;
  if (!plansInMachines_) planSymbol(slot, sourceHistory_);
  const bool toRoot = m_.advanceContexts(a, value);
  rec.flags = static_cast<uint8_t>((walk ? kWalk : 0) | (feedback ? kFeedback : 0) | (toRoot ? kToRoot : 0) |
                                   (last ? kLast : 0));
}

// `history`: the values of the symbols before this one, the planning
// stage's copy of the counters' bit history.
void StagedEncoder::planSymbol(uint32_t slot, uint32_t& history) {
  const SourceRecord& rec = source_[slot];
  BitCounters::planKeys(history, rec.value, rec.keys, plans_[slot].plan);
  history = (history << 8) | rec.value;
}

void StagedEncoder::machinesSymbol(uint32_t slot) {
  const SourceRecord& rec = source_[slot];
  MachineRecord& out = machines_[slot];
  Ensemble& e = m_.ensemble_;
  if (rec.neighbours.imageKind != 0) e.prime(rec.neighbours, 0, 0.5f);
  for (int b = 0; b < 8; ++b) {
    e.predictGroup<kMachineA, kMachineD>(out.p[b]);
    e.stepGroup<kMachineA, kMachineD>(symbolBit(rec.value, b));
  }
  if (rec.flags & kToRoot) e.groupToRoot<kMachineA, kMachineD>();
  if (plansInMachines_) planSymbol(slot, machinesHistory_);
}

// At level 0 the counters' walk places D and E on its symbols: there the
// counters' thread steps them and blends the machines itself. This stage
// takes D, E and the blend back at the first symbol after, once that
// thread is done with them.
bool StagedEncoder::tailSymbol(int t, uint32_t i, uint32_t slot) {
  const SourceRecord& rec = source_[slot];
  MachineRecord& out = machines_[slot];
  Ensemble& e = m_.ensemble_;
  TailStage& ts = tailStage_;
  if (rec.flags & kWalk) {
    ts.away = true;
    ts.withMixer |= (rec.flags & kFeedback) != 0;
    return true;
  }
  if (ts.away) {
    done_[t]->publish(i);
    uint32_t reached = 0;
    if (!waitFor(t, *done_[threadOf_[kCountersStage]], i, reached)) return false;
    if (ts.withMixer && !waitFor(t, *done_[threads_ - 1], i, reached)) return false;
    ts.away = ts.withMixer = false;
    ts.lastIntact = tailLastIntact_;
  }
  if (level_ == 0) {
    ResyncInputs resync = rec.resync;
    resync.lastBytePredicted = ts.lastIntact;
    e.resynchronise(resync);
  }
  MixContext cx{};
  cx.rankAverage = rec.keys.rankAverage;
  for (int b = 0; b < 8; ++b) {
    const int bit = symbolBit(rec.value, b);
    e.predictGroup<kMachineD, kMachineCount>(out.p[b]);
    out.blend[b] = machineMixer_.blendMachines(b, cx, out.p[b]);
    machineMixer_.learnMachines(bit, cx);
    e.stepGroup<kMachineD, kMachineCount>(bit);
  }
  if (rec.flags & kToRoot) e.groupToRoot<kMachineD, kMachineCount>();
  machineMixer_.halveScores(rec.symbolNumber);
  ts.lastIntact = rec.value == rec.resync.predictedByte;
  return true;
}

void StagedEncoder::countersSymbol(uint32_t slot, uint32_t next, uint32_t available) {
  countersBegin(slot, next, available);
  const uint8_t value = source_[slot].value;
  for (int b = 0; b < 8; ++b) {
    countersRead(slot, b);
    // pFinal is read only by the symbols that the mixer's thread counts.
    countersLearn(slot, b, symbolBit(value, b), 0.5f);
  }
  countersEnd(slot);
}

void StagedEncoder::countersBegin(uint32_t slot, uint32_t next, uint32_t available) {
  const SourceRecord& rec = source_[slot];
  CounterStage& cs = counterStage_;
  BitCounters& counters = *m_.counters_;
  counters.setSymbolLimits(rec.keys.rankAverage, level_);
  uint8_t predicted = rec.resync.predictedByte;
  cs.walk = (rec.flags & kWalk) != 0;
  if (cs.walk) {
    predicted = counters.predictByte();
    ResyncInputs resync = rec.resync;
    resync.predictedByte = predicted;
    resync.lastBytePredicted = cs.lastIntact;
    m_.ensemble_.resynchronise(resync);
  }
  cs.predictedByte = predicted;
  counters_[slot].predictedByte = predicted;
  // The walk changes a key that the plan could not know.
  cs.plan = &plans_[slot].plan;
  if (rec.flags & kWalk) {
    BitCounters::KeyInputs keys = rec.keys;
    keys.predictedByte = predicted;
    BitCounters::planKeys(counters.bitHistory(), rec.value, keys, cs.walkPlan);
    uint32_t h = counters.bitHistory();
    for (int b = 0; b < 8; ++b) {
      h = (h << 1) | static_cast<uint32_t>(symbolBit(rec.value, b));
      counters.prefetchPlanned(cs.walkPlan, b, h);
    }
    cs.plan = &cs.walkPlan;
  } else if (!cs.nextLoaded) {
    // The first symbol of a run of them on this thread: its slots load now.
    uint32_t h = counters.bitHistory();
    for (int b = 0; b < 8; ++b) {
      h = (h << 1) | static_cast<uint32_t>(symbolBit(rec.value, b));
      counters.prefetchPlanned(*cs.plan, b, h);
    }
  }
  // Alone on its thread the stage would wait for every slot it selects,
  // where on one thread the mixer's work hides that: the next symbol's
  // slots load during this one.
  cs.ahead = nullptr;
  if (next != available && !(source_[next & (kRingSymbols - 1)].flags & kInputFailed)) {
    cs.ahead = &source_[next & (kRingSymbols - 1)];
    cs.aheadPlan = &plans_[next & (kRingSymbols - 1)].plan;
    cs.aheadHistory = (counters.bitHistory() << 8) | rec.value;
  }
  cs.nextLoaded = cs.ahead != nullptr;
  cs.cx = {0, rec.keys.rankAverage, rec.keys.rankStability, rec.prevRankAverage, rec.counterBoost, 0,
           0, rec.keys.imageKind};
}

void StagedEncoder::countersRead(uint32_t slot, int b) {
  CounterStage& cs = counterStage_;
  MachineRecord& machines = machines_[slot];
  // Within a symbol the selection after a bit waits for the next bit.
  if (cs.pendingBit >= 0) m_.counters_->selectPlanned(*cs.plan, b - 1, cs.pendingBit);
  cs.pendingBit = -1;
  if (cs.ahead) {
    cs.aheadHistory = (cs.aheadHistory << 1) | static_cast<uint32_t>(symbolBit(cs.ahead->value, b));
    m_.counters_->prefetchPlanned(*cs.aheadPlan, b, cs.aheadHistory);
  }
  if (cs.walk) {
    // The tail passed this symbol on: the blend is made here, where the
    // mixer's stage finds it as on any other symbol.
    MachinePredictions p = machines.p[b];
    m_.ensemble_.predictGroup<kMachineD, kMachineCount>(p);
    MixContext mcx{};
    mcx.rankAverage = cs.cx.rankAverage;
    machines.blend[b] = machineMixer_.blendMachines(b, mcx, p);
  }
  cs.mixer.readCountersWith(b, cs.cx, *m_.counters_, machines.blend[b], counters_[slot].bits[b]);
}

void StagedEncoder::countersLearn(uint32_t /*slot*/, int b, int bit, float pFinal) {
  CounterStage& cs = counterStage_;
  cs.mixer.learnCountersOnly(bit, cs.cx, *m_.counters_, pFinal);
  if (cs.walk) {
    MixContext mcx{};
    mcx.rankAverage = cs.cx.rankAverage;
    machineMixer_.learnMachines(bit, mcx);
    m_.ensemble_.stepGroup<kMachineD, kMachineCount>(bit);
  }
  if (b < 7)
    cs.pendingBit = bit;
  else
    m_.counters_->selectPlanned(*cs.plan, 7, bit);
}

void StagedEncoder::countersEnd(uint32_t slot) {
  const SourceRecord& rec = source_[slot];
  CounterStage& cs = counterStage_;
  cs.lastIntact = rec.value == cs.predictedByte;
  if (cs.walk) {
    if (rec.flags & kToRoot) m_.ensemble_.groupToRoot<kMachineD, kMachineCount>();
    machineMixer_.halveScores(rec.symbolNumber);
    tailLastIntact_ = cs.lastIntact;
  }
  cs.mixer.halveScores(rec.symbolNumber);
}

MixContext StagedEncoder::mixContext(const SourceRecord& rec, uint8_t predictedByte, int b) const {
  return {symbolBit(predictedByte, b), rec.keys.rankAverage, rec.keys.rankStability,
          rec.prevRankAverage,         rec.counterBoost,     mixer_->intact,
          mixer_->lastIntact,          rec.keys.imageKind};
}

void StagedEncoder::mixerSymbol(uint32_t slot, bool withCounters, uint32_t next, uint32_t available) {
  const SourceRecord& rec = source_[slot];
  const CounterRecord& in = counters_[slot];
  const MachineRecord& machines = machines_[slot];
  MixerStage& ms = *mixer_;
  Mixer& mixer = *m_.mixer_;
  if (withCounters) countersBegin(slot, next, available);
  const uint8_t predicted = in.predictedByte;
  mixer.startSymbol();
  ms.intact = 1;
  for (int b = 0; b < 8; ++b) {
    const int bit = symbolBit(rec.value, b);
    if (withCounters) countersRead(slot, b);
    const MixContext cx = mixContext(rec, predicted, b);
    CounterReading reading = in.bits[b];
    reading.machineBlend = machines.blend[b];
    const float pFinal = mixer.blendBit(b, rec.symbolNumber, cx, reading);
    ms.coder.encodeBit(bit, pFinal);
    mixer.learnBlend(bit, cx);
    if (withCounters) countersLearn(slot, b, bit, pFinal);
    ms.intact *= bit == cx.expectedBit;
  }
  if (withCounters) countersEnd(slot);
  ms.lastIntact = ms.intact;
  if (!(rec.flags & kLast)) {
    // The progress calls of EncodeRun, at the same symbols with the same
    // figures: without the hit cache every symbol but the last is a byte.
    const uint32_t n = rec.symbolNumber;
    const uint64_t compressed = kFramingBytes + ms.coder.bodyBytes;
    if (ms.pace.dueAtSymbol(n)) ms.pace.report(Direction::Encode, n, compressed, n, 0);
    if (n >= ms.pace.nextBytes()) ms.pace.report(Direction::Encode, n, compressed, n, n);
  }
  mixer.halveScores(rec.symbolNumber);
}

std::optional<CodingResult> encodeStaged(Model& model, Reader& input, Writer& output, const CodingOptions& options,
                                         int threads, const StagedHooks* hooks) {
  // On the heap: its stages' state runs to some kilobytes.
  std::unique_ptr<StagedEncoder> encoder;
  try {
    encoder = std::make_unique<StagedEncoder>(model, input, output, options, threads, hooks);
  } catch (const std::bad_alloc&) {
    throw Error(ErrorCode::Memory);
  }
  return encoder->run();
}

std::optional<CodingResult> encodeOnStages(Model& model, Reader& input, Writer& output, const CodingOptions& options) {
  const int limit = stagedThreads(model.config);
  const int cores = static_cast<int>(std::min(availableCores(), 64u));
  const int threads = std::min(limit, options.threads > 0 ? options.threads : cores);
  if (threads < 2) return std::nullopt;
  // A memory limit counts what one thread needs; the stages keep within it
  // or do not start.
  if (options.memoryLimit &&
      runBytes(model.config, model.plan) + StagedEncoder::extraBytes(model.plan) > options.memoryLimit)
    return std::nullopt;
  return encodeStaged(model, input, output, options, threads);
}

}  // namespace marbex
