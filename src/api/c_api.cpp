// The C interface over the C++ one: options are translated, every exception
// becomes a status code, and nothing crosses the C boundary by throwing.
// The buffer calls write straight into the block they hand out.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>

#include "api/bridge.h"
#include "codec/error.h"
#include "codec/io.h"
#include "marbex/marbex.h"
#include "marbex/marbex.hpp"

namespace {

// The most struct_size can sensibly be: a larger one is taken for options
// never initialised.
constexpr std::size_t kLargestOptions = 4096;

// False when the caller's options cannot be read as this library's. A field
// beyond the caller's struct_size (a program built against an older header)
// keeps its default.
bool translate(const marbex_options* c, marbex::Options& o) {
  if (!c) return true;
  const std::size_t size = c->struct_size;
  if (size < sizeof c->struct_size || size > kLargestOptions) return false;
  // A newer program's fields that this library does not know must be
  // unset, or the call would silently ignore what they ask for.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(c);
  for (std::size_t i = sizeof(marbex_options); i < size; ++i)
    if (bytes[i] != 0) return false;
  auto read = [&](std::size_t offset, const auto& field, auto& to) {
    if (size >= offset + sizeof field) to = field;
  };
  read(offsetof(marbex_options, speed_mode), c->speed_mode, o.speedMode);
  read(offsetof(marbex_options, memory_class), c->memory_class, o.memoryClass);
  read(offsetof(marbex_options, threads), c->threads, o.threads);
  int acceptDamaged = 0, concatenated = 0;
  read(offsetof(marbex_options, accept_damaged), c->accept_damaged, acceptDamaged);
  o.acceptDamaged = acceptDamaged != 0;
  marbex_progress_fn fn = nullptr;
  void* user = nullptr;
  read(offsetof(marbex_options, progress), c->progress, fn);
  read(offsetof(marbex_options, user), c->user, user);
  if (fn) o.onProgress = [fn, user](uint64_t in, uint64_t out) { return fn(user, in, out) == 0; };
  read(offsetof(marbex_options, progress_interval), c->progress_interval, o.progressInterval);
  read(offsetof(marbex_options, output_limit), c->output_limit, o.outputLimit);
  read(offsetof(marbex_options, memory_limit), c->memory_limit, o.memoryLimit);
  read(offsetof(marbex_options, concatenated), c->concatenated, concatenated);
  o.concatenated = concatenated != 0;
  return true;
}

void store(marbex_result* out, const marbex::Result& r) {
  if (!out) return;
  out->input_bytes = r.inputBytes;
  out->output_bytes = r.outputBytes;
  out->damaged = r.damaged ? 1 : 0;
}

// Runs a call of the C++ interface with the translated options and turns
// its failure into a status.
template <class Call>
int run(const marbex_options* options, marbex_result* result, Call&& call) {
  if (result) *result = marbex_result{0, 0, 0};
  marbex::Options o;
  if (!translate(options, o)) return MARBEX_ERROR_ARGUMENT;
  try {
    store(result, call(o));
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

int codeBuffer(bool compress, const void* input, size_t inputSize, void** output, size_t* outputSize,
               const marbex_options* options, marbex_result* result) {
  if (output) *output = nullptr;
  if (outputSize) *outputSize = 0;
  if (!output || !outputSize || (!input && inputSize)) {
    if (result) *result = marbex_result{0, 0, 0};
    return MARBEX_ERROR_ARGUMENT;
  }
  marbex::Writer block;  // the block handed out, grown in place
  const uint8_t* in = static_cast<const uint8_t*>(input);
  const int status = run(options, result, [&](const marbex::Options& o) {
    return marbex::api::run(o, [&] {
      return compress ? marbex::api::encodeInto(in, inputSize, block, o)
                      : marbex::api::decodeInto(in, inputSize, block, o);
    });
  });
  if (status != MARBEX_OK && status != MARBEX_ERROR_TRAILING_DATA && status != MARBEX_ERROR_OUTPUT_LIMIT) return status;
  try {
    *output = block.release(*outputSize);
  } catch (...) {
    return MARBEX_ERROR_MEMORY;
  }
  return status;
}

// Read and write callbacks as the C++ interface takes them: a C callback's
// failure becomes the input or output error.
struct Callbacks {
  marbex_read_fn read;
  marbex_write_fn write;
  void* context;
  marbex::ReadFunction reader() const {
    return [this](uint8_t* buffer, std::size_t size) -> std::size_t {
      const ptrdiff_t k = read(context, buffer, size);
      if (k < 0) throw marbex::Exception(marbex::ErrorCode::InputFile);
      return static_cast<std::size_t>(k);
    };
  }
  marbex::WriteFunction writer() const {
    return [this](const uint8_t* data, std::size_t size) {
      if (write(context, data, size) != 0) throw marbex::Exception(marbex::ErrorCode::OutputFile);
    };
  }
};

}  // namespace

struct marbex_encoder {
  std::optional<marbex::Encoder> coder;
};
struct marbex_decoder {
  std::optional<marbex::Decoder> coder;
};

namespace {

// Makes a push coder with the translated options.
template <class Handle>
int makeCoder(const marbex_options* options, Handle** handle) {
  if (!handle) return MARBEX_ERROR_ARGUMENT;
  *handle = nullptr;
  Handle* h = new (std::nothrow) Handle;
  if (!h) return MARBEX_ERROR_MEMORY;
  const int status = run(options, nullptr, [&](const marbex::Options& o) {
    h->coder.emplace(o);
    return marbex::Result{};
  });
  if (status != MARBEX_OK) {
    delete h;
    return status;
  }
  *handle = h;
  return MARBEX_OK;
}

template <class Handle>
int updateCoder(Handle* handle, const void* input, size_t inputSize, size_t* inputUsed, void* output, size_t outputSize,
                size_t* outputWritten) {
  if (inputUsed) *inputUsed = 0;
  if (outputWritten) *outputWritten = 0;
  if (!handle) return MARBEX_ERROR_ARGUMENT;
  bool ended = false;
  const int status = run(nullptr, nullptr, [&](const marbex::Options&) {
    const marbex::Step s =
        handle->coder->update(static_cast<const uint8_t*>(input), inputSize, static_cast<uint8_t*>(output), outputSize);
    if (inputUsed) *inputUsed = s.inputUsed;
    if (outputWritten) *outputWritten = s.outputWritten;
    if constexpr (std::is_same_v<Handle, marbex_decoder>) ended = handle->coder->ended();
    return marbex::Result{};
  });
  return status == MARBEX_OK && ended ? MARBEX_STREAM_END : status;
}

template <class Handle>
int finishCoder(Handle* handle, void* output, size_t outputSize, size_t* outputWritten) {
  if (outputWritten) *outputWritten = 0;
  if (!handle) return MARBEX_ERROR_ARGUMENT;
  bool done = false;
  const int status = run(nullptr, nullptr, [&](const marbex::Options&) {
    std::size_t written = 0;
    done = handle->coder->finish(static_cast<uint8_t*>(output), outputSize, written);
    if (outputWritten) *outputWritten = written;
    return marbex::Result{};
  });
  return status == MARBEX_OK && done ? MARBEX_STREAM_END : status;
}

template <class Handle>
int coderResult(const Handle* handle, marbex_result* result) {
  if (result) *result = marbex_result{0, 0, 0};
  if (!handle || !result) return MARBEX_ERROR_ARGUMENT;
  store(result, handle->coder->result());
  return MARBEX_OK;
}

}  // namespace

extern "C" {

int marbex_encoder_new(const marbex_options* options, marbex_encoder** encoder) { return makeCoder(options, encoder); }
int marbex_encoder_update(marbex_encoder* encoder, const void* input, size_t input_size, size_t* input_used,
                          void* output, size_t output_size, size_t* output_written) {
  return updateCoder(encoder, input, input_size, input_used, output, output_size, output_written);
}
int marbex_encoder_finish(marbex_encoder* encoder, void* output, size_t output_size, size_t* output_written) {
  return finishCoder(encoder, output, output_size, output_written);
}
int marbex_encoder_result(const marbex_encoder* encoder, marbex_result* result) { return coderResult(encoder, result); }
void marbex_encoder_free(marbex_encoder* encoder) { delete encoder; }

int marbex_decoder_new(const marbex_options* options, marbex_decoder** decoder) { return makeCoder(options, decoder); }
int marbex_decoder_update(marbex_decoder* decoder, const void* input, size_t input_size, size_t* input_used,
                          void* output, size_t output_size, size_t* output_written) {
  return updateCoder(decoder, input, input_size, input_used, output, output_size, output_written);
}
int marbex_decoder_finish(marbex_decoder* decoder, void* output, size_t output_size, size_t* output_written) {
  return finishCoder(decoder, output, output_size, output_written);
}
int marbex_decoder_result(const marbex_decoder* decoder, marbex_result* result) { return coderResult(decoder, result); }
void marbex_decoder_free(marbex_decoder* decoder) { delete decoder; }

void marbex_default_options(marbex_options* options) {
  if (!options) return;
  *options = marbex_options{};
  options->struct_size = sizeof(marbex_options);
  options->speed_mode = 3;
  options->memory_class = 0;
  options->progress_interval = 65536;
}

int marbex_compress_buffer(const void* input, size_t input_size, void** output, size_t* output_size,
                           const marbex_options* options, marbex_result* result) {
  return codeBuffer(true, input, input_size, output, output_size, options, result);
}

int marbex_decompress_buffer(const void* input, size_t input_size, void** output, size_t* output_size,
                             const marbex_options* options, marbex_result* result) {
  return codeBuffer(false, input, input_size, output, output_size, options, result);
}

void marbex_free(void* buffer) { std::free(buffer); }

int marbex_compress_file(const char* input_path, const char* output_path, const marbex_options* options,
                         marbex_result* result) {
  return run(options, result, [&](const marbex::Options& o) {
    if (!input_path || !output_path) throw marbex::Exception(marbex::ErrorCode::Argument);
    return marbex::compressFile(input_path, output_path, o);
  });
}

int marbex_decompress_file(const char* input_path, const char* output_path, const marbex_options* options,
                           marbex_result* result) {
  return run(options, result, [&](const marbex::Options& o) {
    if (!input_path || !output_path) throw marbex::Exception(marbex::ErrorCode::Argument);
    return marbex::decompressFile(input_path, output_path, o);
  });
}

int marbex_compress_stdio(FILE* input, FILE* output, const marbex_options* options, marbex_result* result) {
  return run(options, result, [&](const marbex::Options& o) { return marbex::compress(input, output, o); });
}

int marbex_decompress_stdio(FILE* input, FILE* output, const marbex_options* options, marbex_result* result) {
  return run(options, result, [&](const marbex::Options& o) { return marbex::decompress(input, output, o); });
}

int marbex_compress_callbacks(marbex_read_fn read, marbex_write_fn write, void* context, const marbex_options* options,
                              marbex_result* result) {
  const Callbacks c{read, write, context};
  return run(options, result, [&](const marbex::Options& o) {
    if (!read || !write) throw marbex::Exception(marbex::ErrorCode::Argument);
    return marbex::compress(c.reader(), c.writer(), o);
  });
}

int marbex_decompress_callbacks(marbex_read_fn read, marbex_write_fn write, void* context,
                                const marbex_options* options, marbex_result* result) {
  const Callbacks c{read, write, context};
  return run(options, result, [&](const marbex::Options& o) {
    if (!read || !write) throw marbex::Exception(marbex::ErrorCode::Argument);
    return marbex::decompress(c.reader(), c.writer(), o);
  });
}

int marbex_memory_needed(int speed_mode, int memory_class, uint64_t* bytes) {
  if (bytes) *bytes = 0;
  return run(nullptr, nullptr, [&](const marbex::Options&) {
    if (!bytes) throw marbex::Exception(marbex::ErrorCode::Argument);
    *bytes = marbex::memoryNeeded(speed_mode, memory_class);
    return marbex::Result{};
  });
}

int marbex_stream_memory(const void* header, size_t size, uint64_t* bytes) {
  if (bytes) *bytes = 0;
  return run(nullptr, nullptr, [&](const marbex::Options&) {
    if (!bytes) throw marbex::Exception(marbex::ErrorCode::Argument);
    *bytes = marbex::streamMemory(static_cast<const uint8_t*>(header), size);
    return marbex::Result{};
  });
}

const char* marbex_error_message(int status) { return marbex::statusMessage(status); }

const char* marbex_version(void) { return marbex::version(); }
long marbex_version_number(void) { return marbex::versionNumber(); }

}  // extern "C"
