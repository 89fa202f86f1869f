#include "codec/model.h"

#include <new>

#include "codec/error.h"
#include "dmc/priming.h"

namespace marbex {

Model::Model(const ModelConfig& c, const MemoryPlan& p) : config(c), plan(p), mixing_(c.modelLevel != 2) {
  ensemble.init(config, plan);
  history.init(plan.historyLength);
  hitCache.init();
  if (!mixing_) return;
  if (config.modelLevel == 0) match.init(history.size());
  stats.init();
  counters.init();
  mixer.init();
}

void Model::primeNeighbours() {
  imageContextBits =
      primeImage(ensemble, history, media, config.modelLevel, counters.bitHistory, pFinal, imageContextBits);
}

void Model::byteUpdate(uint32_t a, int c) {
  media.detect(a, c, history, config.audioDetectOn == 1, config.imageDetectOn == 1);
  if (!mixing_) {
    if (config.audioDetectOn == 1 || config.imageDetectOn == 1) {
      const bool wrapped = history.advance();
      history.store(c);
      if (config.imageDetectOn == 1) media.noteStored(history, wrapped);
    }
    return;
  }
  mixer.halveScores(a);
  if (a % 1000 == 0) stats.checkpoint();
  const bool wrapped = history.advance();
  if (wrapped && config.modelLevel == 0) match.rebuildTree(history);
  history.store(c);
  if (config.imageDetectOn == 1) media.noteStored(history, wrapped);
  if (config.modelLevel == 0) match.matchSearch(history, stats.rankAverage);
  ensemble.lastBytePredicted = ensemble.predictionIntact;
  stats.rankUpdate(c);
  // Newline rule: in steady text a line feed sends every machine to its start state.
  if (stats.rankStability > 20 && c == 10 && stats.rankAverage < 48) ensemble.allToRoot();
  stats.wordUpdate(c);
}

std::unique_ptr<Model> allocateModel(const ModelConfig& config, const MemoryPlan& plan) {
  try {
    return std::make_unique<Model>(config, plan);
  } catch (const std::bad_alloc&) {
    throw Error(ErrorKind::Memory);
  }
}

}  // namespace marbex
