// Micro-benchmarks of the per-bit and per-symbol hot paths. Inputs are the
// golden text fixture (real English) and a fixed PRNG, so numbers compare
// across builds of the same tree. Rates are per coded bit unless the name
// says otherwise ("items" in the output).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "codec/arith.h"
#include "codec/coder.h"
#include "codec/model.h"
#include "codec/sequence.h"
#include "common/config.h"
#include "dmc/machine.h"
#include "replay.h"

using namespace marbex;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes& text() {
  static const Bytes bytes = [] {
    std::ifstream f(std::string(MARBEX_SOURCE_DIR) + "/tests/golden/text.txt", std::ios::binary);
    if (!f) throw std::runtime_error("tests/golden/text.txt missing");
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

class NullSink final : public Sink {
 public:
  void write(const uint8_t*, std::size_t n) override { bytes += n; }
  std::size_t bytes = 0;
};

// nodeP0 and step with machine A's thresholds over the text's bits, per bit.
// Arg 0: a fresh machine per pass over the text, so cloning is included;
// arg 1: a 1 MiB pool already full, so the graph is fixed and only the walk
// and the counts are timed.
void BM_MachineStep(benchmark::State& state) {
  const bool full = state.range(0) == 1;
  const Bytes& t = text();
  auto pass = [&t](DmcMachine& m) {
    Ext sum = 0;
    for (uint8_t c : t)
      for (int k = 7; k >= 0; --k) {
        sum += m.nodeP0();
        m.step((c >> k) & 1);
      }
    return sum;
  };
  DmcMachine m(full ? 1 << 20 : 16 << 20, 2, 16);
  if (full)
    while (m.clonesMade() < m.cloneCapacity()) pass(m);
  for (auto _ : state) {
    if (!full) {
      state.PauseTiming();
      m = DmcMachine(16 << 20, 2, 16);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(pass(m));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.size()) * 8);
  state.counters["clones"] = m.clonesMade();
}
BENCHMARK(BM_MachineStep)->Arg(0)->Arg(1);

// One probe of a hashed region with keys that mostly miss (the table has to
// claim or replace), at the two probe limits the model uses.
void BM_CounterProbe(benchmark::State& state) {
  static BitCounters counters;
  static bool ready = false;
  // The level-0 limits: 30 slots up to rank average 47, 3 above.
  counters.setSymbolLimits(state.range(0) == 30 ? 0 : 48, 0);
  std::mt19937 rng(1);
  std::vector<uint32_t> keys(1 << 16);
  for (auto& k : keys) k = rng() % (1u << 22);  // 4M distinct contexts over 839K slots
  if (!ready) {
    // Fill the table first, so every run times the steady state of a full table.
    for (uint32_t n = 0; n < 8u * BitCounters::kSlots; ++n) counters.probe(n % 5, rng() % (1u << 22));
    ready = true;
  }
  std::size_t i = 0;
  uint32_t acc = 0;
  for (auto _ : state) {
    acc += counters.probe(static_cast<uint32_t>(i % 5), keys[i & 0xffff]);
    ++i;
  }
  benchmark::DoNotOptimize(acc);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CounterProbe)->Arg(3)->Arg(30);

// The model's per-symbol sequence (codeSymbol) per speed mode, class 0,
// without a coder: each pass replays the text on the same model, which thus
// times the per-bit steps in the state real text leaves them in.
void BM_CodeSymbol(benchmark::State& state) {
  const ModelConfig config = speedModeConfig(static_cast<int>(state.range(0)));
  const std::unique_ptr<Model> model = allocateModel(config, planMemory(0, config.modelLevel));
  const Bytes& t = text();
  test::replaySymbols(*model, t);  // the first pass grows the machines and fills the tables
  uint32_t symbolNumber = static_cast<uint32_t>(t.size());
  test::ReplaySide side;
  for (auto _ : state) {
    for (const uint8_t c : t) {
      ++symbolNumber;
      codeSymbol(*model, side, symbolNumber, c);
      model->byteUpdate(symbolNumber, c);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.size()) * 8);
}
BENCHMARK(BM_CodeSymbol)->DenseRange(0, 3);

// The arithmetic coder alone: bits and probabilities from a fixed sequence
// with a skew like that of text.
void BM_EncodeBit(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<std::pair<int, float>> bits(1 << 16);
  for (auto& b : bits) {
    const float p0 = float(rng() % 1000 + 1) / 1002.0f;
    b = {float(rng() % 1000) / 1000.0f >= p0 ? 1 : 0, p0};
  }
  NullSink sink;
  Writer out(sink);
  ArithmeticEncoder coder(out);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& b = bits[i++ & 0xffff];
    coder.encodeBit(b.first, b.second);
  }
  out.flush();
  benchmark::DoNotOptimize(sink.bytes);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_EncodeBit);

// Model allocation and initial values per speed mode (class 0): the fixed
// cost of every run, paid again inside each BM_EncodeStream iteration.
void BM_AllocateModel(benchmark::State& state) {
  const ModelConfig config = speedModeConfig(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto model = allocateModel(config, planMemory(0, config.modelLevel));
    benchmark::DoNotOptimize(model.get());
  }
}
BENCHMARK(BM_AllocateModel)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The whole per-symbol loop: encodeStream of the 32 KiB text per speed mode,
// class 0, allocation included. Bytes/s are input bytes.
void BM_EncodeStream(benchmark::State& state) {
  const ModelConfig config = speedModeConfig(static_cast<int>(state.range(0)));
  const Bytes& t = text();
  std::size_t packed = 0;
  for (auto _ : state) {
    MemorySource in(t);
    NullSink out;
    encodeStream(in, out, config);
    packed = out.bytes;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
  state.counters["bpb"] = 8.0 * double(packed) / double(t.size());
}
BENCHMARK(BM_EncodeStream)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
