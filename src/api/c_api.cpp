// The C interface, a thin layer over the C++ one: options are translated,
// every exception becomes a status code, and nothing crosses the C boundary
// by throwing.
#include <cstdlib>
#include <cstring>
#include <new>

#include "marbex/marbex.h"
#include "marbex/marbex.hpp"

namespace {

marbex::Options toOptions(const marbex_options* c) {
  marbex::Options o;
  if (!c) return o;
  o.speedMode = c->speed_mode;
  o.memoryClass = c->memory_class;
  o.acceptDamaged = c->accept_damaged != 0;
  if (c->progress) {
    const marbex_progress_fn fn = c->progress;
    void* const user = c->user;
    o.onProgress = [fn, user](uint64_t in, uint64_t out) { fn(user, in, out); };
  }
  return o;
}

void store(marbex_result* out, const marbex::Result& r) {
  if (!out) return;
  out->input_bytes = r.inputBytes;
  out->output_bytes = r.outputBytes;
  out->damaged = r.damaged ? 1 : 0;
}

int refuse(marbex_result* result) {
  if (result) *result = marbex_result{0, 0, 0};
  return MARBEX_ERROR_ARGUMENT;
}

// Runs a call of the C++ interface and turns its failure into a status.
template <class Call>
int run(marbex_result* result, Call&& call) {
  if (result) *result = marbex_result{0, 0, 0};
  try {
    store(result, call());
    return MARBEX_OK;
  } catch (const marbex::Exception& e) {
    store(result, e.result());
    return static_cast<int>(e.code());
  } catch (const std::bad_alloc&) {
    return MARBEX_ERROR_MEMORY;
  } catch (...) {
    return MARBEX_ERROR_OTHER;
  }
}

using Coder = marbex::Result (*)(std::span<const uint8_t>, std::vector<uint8_t>&, const marbex::Options&);

int codeBuffer(Coder coder, const void* input, size_t inputSize, void** output, size_t* outputSize,
               const marbex_options* options, marbex_result* result) {
  if (output) *output = nullptr;
  if (outputSize) *outputSize = 0;
  if (!output || !outputSize || (!input && inputSize)) return refuse(result);
  std::vector<uint8_t> bytes;
  const int status = run(result, [&] {
    return coder(std::span<const uint8_t>(static_cast<const uint8_t*>(input), inputSize), bytes, toOptions(options));
  });
  if (status != MARBEX_OK) return status;
  void* buffer = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (!buffer) return MARBEX_ERROR_MEMORY;
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  *output = buffer;
  *outputSize = bytes.size();
  return MARBEX_OK;
}

marbex::Result compressInto(std::span<const uint8_t> in, std::vector<uint8_t>& out, const marbex::Options& o) {
  return marbex::compress(in, out, o);
}
marbex::Result decompressInto(std::span<const uint8_t> in, std::vector<uint8_t>& out, const marbex::Options& o) {
  return marbex::decompress(in, out, o);
}

}  // namespace

extern "C" {

void marbex_default_options(marbex_options* options) {
  if (!options) return;
  *options = marbex_options{};
  options->speed_mode = 3;
  options->memory_class = 0;
}

int marbex_compress_buffer(const void* input, size_t input_size, void** output, size_t* output_size,
                           const marbex_options* options, marbex_result* result) {
  return codeBuffer(compressInto, input, input_size, output, output_size, options, result);
}

int marbex_decompress_buffer(const void* input, size_t input_size, void** output, size_t* output_size,
                             const marbex_options* options, marbex_result* result) {
  return codeBuffer(decompressInto, input, input_size, output, output_size, options, result);
}

void marbex_free(void* buffer) { std::free(buffer); }

int marbex_compress_file(const char* input_path, const char* output_path, const marbex_options* options,
                         marbex_result* result) {
  if (!input_path || !output_path) return refuse(result);
  return run(result, [&] { return marbex::compressFile(input_path, output_path, toOptions(options)); });
}

int marbex_decompress_file(const char* input_path, const char* output_path, const marbex_options* options,
                           marbex_result* result) {
  if (!input_path || !output_path) return refuse(result);
  return run(result, [&] { return marbex::decompressFile(input_path, output_path, toOptions(options)); });
}

const char* marbex_error_message(int status) {
  switch (status) {
    case MARBEX_OK:
      return "ok.";
    case MARBEX_ERROR_ARGUMENT:
      return "invalid argument.";
    case MARBEX_ERROR_OTHER:
      return "unexpected failure.";
    default:
      break;
  }
  if (status >= MARBEX_ERROR_SPEED_MODE && status <= MARBEX_ERROR_DAMAGED)
    return marbex::errorMessage(static_cast<marbex::ErrorCode>(status));
  return "unknown status.";
}

const char* marbex_version(void) { return marbex::version(); }

}  // extern "C"
