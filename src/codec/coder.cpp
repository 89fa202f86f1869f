// The whole-stream coding loops, over the runs of codec/runs.h, and the
// file calls.
#include "codec/coder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "codec/error.h"
#include "codec/format.h"
#include "codec/model.h"
#include "codec/runs.h"
#include "codec/staged.h"

namespace marbex {
namespace {

// One file, whatever names or links lead to it.
bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Each loop is compiled as one function, the per-symbol sequence and the
// coder inside it, as it was before the runs had classes of their own:
// left to itself the compiler keeps the sequence out of line, and the
// coder's state then lives in memory instead of registers (3.7 % more
// instructions decoding -s3).
CodingResult encodeWithModel(Model& model, Reader& in, Writer& out, const CodingOptions& options) {
  if (std::optional<CodingResult> r = encodeOnStages(model, in, out, options)) return *r;
  EncodeRun run(model, out, options);
  run.encodeAll(in);
  run.finish();
  out.flush();
  return run.result();
}

// One stream after its header, with `in` and `out` counted from `inStart`
// and `outStart`, the counts at the start of the call.
CodingResult decodeWithModel(Model& m, Reader& in, Writer& out, const CodingOptions& options, uint64_t inStart,
                             uint64_t outStart) {
  DecodeRun<Reader> run(m, in, out, options, inStart, outStart);
  run.decodeAll();
  return run.result();
}

CodingResult decodeOne(Reader& in, Writer& out, const CodingOptions& options, uint64_t inStart, uint64_t outStart) {
  const std::optional<ModelConfig> config = readHeader(in);
  if (!config) throw Error(ErrorCode::Format);
  const std::unique_ptr<Model> model = modelFor(*config, options);
  return decodeWithModel(*model, in, out, options, inStart, outStart);
}

// Opens the output when the run starts writing, and only then truncates it.
class LazyFileSink final : public Sink {
 public:
  explicit LazyFileSink(const std::string& path) : path_(path) {}
  ~LazyFileSink() override {
    if (file_) std::fclose(file_);
  }
  void open() {
    if (file_) return;
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) throw Error(ErrorCode::OutputFile, errno);
  }
  void write(const uint8_t* src, std::size_t n) override {
    open();
    if (std::fwrite(src, 1, n, file_) != n) throw Error(ErrorCode::OutputFile, errno);
  }
  // Closes and reports whether everything buffered reached the file.
  void close() {
    open();
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) throw Error(ErrorCode::OutputFile, errno);
  }

 private:
  const std::string& path_;
  std::FILE* file_ = nullptr;
};

// Opens the output as its stream starts, then passes the calls on.
class OpeningListener final : public ProgressListener {
 public:
  OpeningListener(LazyFileSink& sink, ProgressListener* next) : sink_(sink), next_(next) {}
  void onStart(Direction d) override {
    sink_.open();
    if (next_) next_->onStart(d);
  }
  bool onProgress(Direction d, uint64_t in, uint64_t out) override { return !next_ || next_->onProgress(d, in, out); }

 private:
  LazyFileSink& sink_;
  ProgressListener* next_;
};

struct InputFile {
  std::FILE* f = nullptr;
  struct stat st {};
  explicit InputFile(const std::string& path) {
    f = std::fopen(path.c_str(), "rb");
    if (!f) throw Error(ErrorCode::InputFile, errno);
    if (fstat(fileno(f), &st) != 0) throw Error(ErrorCode::InputFile, errno);
    // A directory opens for reading and fails at the first read; other
    // kinds of file are no data to compress.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
      throw Error(ErrorCode::InputFile, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  ~InputFile() {
    if (f) std::fclose(f);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Naming the input as the output would truncate it before it is read.
  void refuseAsOutput(const std::string& outputPath) const {
    struct stat out;
    if (stat(outputPath.c_str(), &out) == 0 && sameInode(out, st)) throw Error(ErrorCode::OutputFile);
  }
};

}  // namespace

MemoryPlan planFor(const ModelConfig& config, const CodingOptions& options) {
  return options.planner ? options.planner(config.memoryClass, config.modelLevel)
                         : planMemory(config.memoryClass, config.modelLevel);
}

uint64_t runBytes(const ModelConfig& config, const MemoryPlan& plan) {
  return Model::footprintFor(config, plan) + 2 * kIoBlockBytes;
}

std::unique_ptr<Model> modelFor(const ModelConfig& config, const CodingOptions& options) {
  const MemoryPlan plan = planFor(config, options);
  if (options.memoryLimit && runBytes(config, plan) > options.memoryLimit) throw Error(ErrorCode::MemoryLimit);
  return allocateModel(config, plan);
}

CodingResult encodeStream(Reader& input, Writer& output, const ModelConfig& config, const CodingOptions& options) {
  const std::unique_ptr<Model> model = modelFor(config, options);
  return encodeWithModel(*model, input, output, options);
}

CodingResult decodeStream(Reader& input, Writer& output, const CodingOptions& options) {
  if (options.outputLimit) output.setLimit(output.count() + options.outputLimit);
  return decodeOne(input, output, options, input.consumed(), output.count());
}

CodingResult decodeStreams(Reader& input, Writer& output, const CodingOptions& options) {
  if (options.outputLimit) output.setLimit(output.count() + options.outputLimit);
  const uint64_t inStart = input.consumed(), outStart = output.count();
  CodingResult result = decodeOne(input, output, options, inStart, outStart);
  while (!result.damaged && input.peek() >= 0) {
    try {
      result = decodeOne(input, output, options, inStart, outStart);
    } catch (const Error& e) {
      if (e.code() != ErrorCode::Format) throw;
      result.trailingData = true;
      break;
    }
  }
  return result;
}

CodingResult encodeStream(Source& input, Sink& output, const ModelConfig& config, const CodingOptions& options) {
  Reader in(input);
  Writer out(output);
  return encodeStream(in, out, config, options);
}

CodingResult decodeStream(Source& input, Sink& output, const CodingOptions& options) {
  Reader in(input);
  Writer out(output);
  const CodingResult result = decodeStream(in, out, options);
  out.flush();
  return result;
}

CodingResult encodeFile(const std::string& inputPath, const std::string& outputPath, const ModelConfig& config,
                        const CodingOptions& options) {
  InputFile input(inputPath);
  input.refuseAsOutput(outputPath);
  const std::unique_ptr<Model> model = modelFor(config, options);
  FileSource source(input.f);
  Reader in(source);
  LazyFileSink sink(outputPath);
  Writer out(sink);
  sink.open();
  const CodingResult result = encodeWithModel(*model, in, out, options);
  sink.close();
  return result;
}

CodingResult decodeFile(const std::string& inputPath, const std::string& outputPath, const CodingOptions& options) {
  InputFile input(inputPath);
  input.refuseAsOutput(outputPath);
  FileSource source(input.f);
  Reader in(source);
  LazyFileSink sink(outputPath);
  Writer out(sink);
  OpeningListener opener(sink, options.listener);
  CodingOptions opening = options;
  opening.listener = &opener;
  const CodingResult result = decodeStreams(in, out, opening);
  out.flush();
  sink.close();
  return result;
}

bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sameInode(sa, sb);
}

}  // namespace marbex
