// Compression at model levels 0 and 1 on several threads, writing exactly
// the bytes of the single-threaded loop.
//
// An encoder knows every bit before it codes it, and at these levels
// nothing the mixer computes reaches the rest of the model but in one
// place (the counters' learning in 24-bit images), so the per-symbol work
// splits into five stages that run one after another on every symbol and
// side by side on different symbols:
//
//   source    reads the input; the audio filter, the statistics, media
//             detection, the history, the match model, and the keys and
//             home slots of the counters' selections (the plan)
//   machines  machines A to C, with priming; at level 0 on five threads
//             also the plan, which there takes a sixth of the source's
//             time off the slowest stage
//   tail      machines D and E (re-synchronised at level 0) and the
//             machine blend
//   counters  the counters' selection, reading and learning
//   mixer     the blends, secondary estimation, the coder and the output
//
// Each stage owns its parts of the model outright and fills its share of
// a record per symbol in one ring that all stages share; a thread waits
// for the one before it, the source's for the mixer's, so each record is
// written before it is read and read before its slot is reused. Threads
// run consecutive stages; every stage computes what the single-threaded
// loop computes, whatever the threads and their timing, so the output is
// the same.
//
// Two steps run against that flow; each stretch of symbols they touch
// runs where what it needs is, and the parts it uses go there and back at
// symbol boundaries:
//   - in a 24-bit image with a rank average of at most 48 the counters
//     learn from pFinal: there the mixer's thread runs the counters' stage
//     too, bit by bit with its own, and hands the counters back at the
//     first symbol after such a stretch;
//   - at level 0 the counters' walk (steady, low-rank data) sets the
//     predicted byte that places D and E: on its symbols the counters'
//     thread steps D and E and blends the machines, and the tail takes
//     them back at the first symbol after.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "codec/coder.h"
#include "codec/io.h"
#include "codec/model.h"

namespace marbex {

// The stages, in the order each symbol passes them.
enum StagedStage { kSourceStage, kMachinesStage, kTailStage, kCountersStage, kMixerStage, kStagedStages };

// How many threads a run of this configuration can use: one per stage at
// model levels 0 and 1 (5), and 1 in every other configuration.
int stagedThreads(const ModelConfig& config);

// What a staged run measured.
struct StagedReport {
  struct Thread {
    int firstStage = 0, endStage = 0;  // the stages it ran
    double cpuSeconds = 0;             // the thread's processor time, spinning included
    double waitSeconds = 0;            // wall time spent waiting for another stage
  };
  std::vector<Thread> threads;
  uint64_t symbols = 0;
  // Symbols where the counters' walk set the predicted byte, and the
  // stretches of them; symbols whose counters learned from pFinal, and the
  // stretches of them.
  uint64_t walkSymbols = 0, walkStretches = 0;
  uint64_t feedbackSymbols = 0, feedbackStretches = 0;
};

// For tests and benchmarks.
struct StagedHooks {
  // Called by every stage before each run of symbols it takes on, with the
  // stage and the first symbol number of the run; an exception it throws
  // is that stage's failure.
  std::function<void(int stage, uint32_t symbolNumber)> beforeRun;
  StagedReport* report = nullptr;  // filled when the run ends
};

// Codes `input` as EncodeRun (codec/runs.h) does with `model`, on `threads`
// threads (2 up to stagedThreads(model.config)): the same bytes, the same
// listener calls (onStart, onProgress) with the same figures, all on the
// calling thread, which also writes `output`; `input` is read on another.
// Failures are those of EncodeRun, and the first in its order is the one
// thrown. Empty when the threads could not be started; nothing was read or
// written then.
std::optional<CodingResult> encodeStaged(Model& model, Reader& input, Writer& output, const CodingOptions& options,
                                         int threads, const StagedHooks* hooks = nullptr);

// The whole-stream encoder's choice: encodeStaged when options.threads (0:
// as many as the stages can use, at most availableCores()) and the
// configuration give more than one thread and a memory limit leaves room
// for the stages' records; empty otherwise, and when the threads could not
// be started.
std::optional<CodingResult> encodeOnStages(Model& model, Reader& input, Writer& output, const CodingOptions& options);

}  // namespace marbex
