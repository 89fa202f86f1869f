// marbex._marbex: the library for Python: one-call compression and
// decompression, and compressor and decompressor objects fed in pieces on the
// library's push coders. The marbex package wraps it; errors become the
// classes of marbex._errors. Every call releases the GIL while it codes, so
// threads that compress at the same time run in parallel.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "marbex/marbex.hpp"

namespace py = pybind11;

namespace {

// A C-contiguous view of any bytes-like object (bytes, bytearray, memoryview,
// array, mmap...), held for one call. While it is held the exporter cannot be
// resized, so the library may read it with the GIL released.
class ByteView {
 public:
  explicit ByteView(py::handle object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;
  ~ByteView() { PyBuffer_Release(&view_); }

  std::span<const uint8_t> span() const {
    return {static_cast<const uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// ---- Calling back into Python ----------------------------------------------
// The library calls the progress callback while the GIL is released; each
// call takes it back. A Python exception raised there is kept and raised
// again in place of whatever the library made of it, so the caller sees the
// real cause (a Ctrl-C included).

class PendingError {
 public:
  void keep(py::error_already_set&& error) {
    if (!error_) error_.emplace(std::move(error));
  }
  // With the GIL held: raises the kept exception, if any.
  void raiseIfAny() {
    if (error_) {
      py::error_already_set error = std::move(*error_);
      error_.reset();
      throw error;
    }
  }

 private:
  std::optional<py::error_already_set> error_;
};

// Thrown through the library to stop the run.
struct Abandoned {};

// Runs `call` with the GIL. A Python exception raised there (or by pybind11
// on its behalf) is kept, and the library's run abandoned.
template <class Call>
auto withPython(PendingError& pending, Call&& call) {
  py::gil_scoped_acquire locked;
  try {
    // Ctrl-C during a long run is seen here, at the next progress call.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    return call();
  } catch (py::error_already_set& error) {
    pending.keep(std::move(error));
  } catch (py::builtin_exception& error) {
    error.set_error();
    pending.keep(py::error_already_set());
  }
  throw Abandoned{};
}

[[noreturn]] void raisePython(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw py::error_already_set();
}

// ---- One call --------------------------------------------------------------

py::bytes toBytes(const std::vector<uint8_t>& data) {
  return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

marbex::Options compressOptions(int speed, int memory, std::optional<int> threads) {
  // None and 0 leave the count to the library; it never changes the bytes.
  if (threads && *threads < 0) throw py::value_error("threads must be None or a count of at least 0");
  marbex::Options options;
  options.speedMode = speed;
  options.memoryClass = memory;
  options.threads = threads.value_or(0);  // 0: the library chooses
  return options;
}

marbex::Options decompressOptions(std::optional<long long> memoryLimit) {
  marbex::Options options;
  if (memoryLimit) {
    if (*memoryLimit <= 0) throw py::value_error("memory_limit must be None or a count of bytes above 0");
    options.memoryLimit = static_cast<uint64_t>(*memoryLimit);
  }
  return options;
}

// The progress callback, called by the library (without the GIL) with its
// figures: an exception raised there stops the run and is raised in its place.
void setProgress(marbex::Options& options, const py::object& progress, PendingError& pending) {
  if (progress.is_none()) return;
  if (!PyCallable_Check(progress.ptr())) throw py::type_error("progress must be None or a callable");
  // The caller keeps the callable alive for as long as the options live.
  options.onProgress = [callback = py::handle(progress), &pending](uint64_t in, uint64_t out) {
    withPython(pending, [&] { callback(in, out); });
  };
}

// Runs a library call with the GIL released; a Python exception raised by a
// callback meanwhile is raised in place of whatever the library made of it.
template <class Run>
void unlocked(PendingError& pending, Run&& run) {
  try {
    py::gil_scoped_release released;
    run();
  } catch (...) {
    pending.raiseIfAny();
    throw;
  }
  pending.raiseIfAny();
}

py::bytes compress(py::handle data, int speed, int memory, std::optional<int> threads, const py::object& progress) {
  marbex::Options options = compressOptions(speed, memory, threads);
  PendingError pending;
  setProgress(options, progress, pending);
  ByteView input(data);
  std::vector<uint8_t> output;
  unlocked(pending, [&] { marbex::compress(input.span(), output, options); });
  return toBytes(output);
}

py::bytes decompress(py::handle data, std::optional<long long> memoryLimit, const py::object& progress) {
  marbex::Options options = decompressOptions(memoryLimit);
  PendingError pending;
  setProgress(options, progress, pending);
  ByteView input(data);
  std::vector<uint8_t> output;
  unlocked(pending, [&] { marbex::decompress(input.span(), output, options); });
  return toBytes(output);
}

// ---- Compressor and decompressor objects -----------------------------------
// Fed in pieces of any size. One object codes one stream; its calls are
// serialised (a second thread waits, without the GIL, for the first).

// The object's lock, taken without the GIL so that a thread waiting for it
// never blocks the one inside. A call from the object's own progress
// callback would wait for itself; it is refused instead.
class Serial {
 public:
  class Held {
   public:
    explicit Held(Serial& serial) : serial_(serial) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      serial_.owner_ = std::thread::id();
      serial_.mutex_.unlock();
    }

   private:
    Serial& serial_;
  };

  // With the GIL held; owner_ is only read and written under it.
  [[nodiscard]] Held hold() {
    if (owner_ == std::this_thread::get_id())
      raisePython(PyExc_RuntimeError, "a compressor or decompressor cannot be used from its own progress callback");
    if (!mutex_.try_lock()) {
      py::gil_scoped_release released;
      mutex_.lock();
    }
    owner_ = std::this_thread::get_id();
    return Held(*this);
  }

 private:
  std::mutex mutex_;
  std::thread::id owner_;
};

class Compressor {
 public:
  Compressor(int speed, int memory, std::optional<int> threads, py::object progress)
      : options_(compressOptions(speed, memory, threads)), progress_(std::move(progress)) {
    setProgress(options_, progress_, pending_);
    // The model is allocated here, so a memory class the machine cannot
    // give fails at once.
    unlocked(pending_, [&] { coder_ = std::make_unique<marbex::Encoder>(options_); });
  }

  py::bytes compress(py::handle data) {
    const Serial::Held held = serial_.hold();
    usable();
    ByteView input(data);
    const std::span<const uint8_t> bytes = input.span();
    return code([&](std::vector<uint8_t>& out) { coder_->update(bytes.data(), bytes.size(), out); });
  }

  py::bytes flush() {
    const Serial::Held held = serial_.hold();
    usable();
    py::bytes rest = code([&](std::vector<uint8_t>& out) { coder_->finish(out); });
    flushed_ = true;
    coder_.reset();  // the model's memory goes now, not with the object
    return rest;
  }

 private:
  void usable() const {
    if (flushed_) raisePython(PyExc_ValueError, "the compressor has been flushed");
    if (failed_) raisePython(PyExc_ValueError, "the compressor failed earlier; make a new one");
  }

  template <class Call>
  py::bytes code(Call&& call) {
    std::vector<uint8_t> out;
    try {
      unlocked(pending_, [&] { call(out); });
    } catch (...) {
      failed_ = true;
      throw;
    }
    return toBytes(out);
  }

  Serial serial_;
  marbex::Options options_;
  py::object progress_;
  PendingError pending_;
  std::unique_ptr<marbex::Encoder> coder_;
  bool flushed_ = false;
  bool failed_ = false;
};

// Decodes from `data` until it runs out, `room` bytes of output have been
// appended, or the stream ends; returns the bytes taken.
std::size_t decodeSome(marbex::Decoder& decoder, const uint8_t* data, std::size_t size, std::vector<uint8_t>& out,
                       std::size_t room) {
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  std::size_t used = 0;
  std::size_t given = 0;
  while (given < room && !decoder.ended()) {
    const std::size_t k = std::min(kPiece, room - given);
    const std::size_t old = out.size();
    out.resize(old + k);
    const marbex::Step step = decoder.update(data + used, size - used, out.data() + old, k);
    out.resize(old + step.outputWritten);
    used += step.inputUsed;
    given += step.outputWritten;
    // A piece not filled means every decoded byte is out.
    if (step.outputWritten < k && used == size) break;
  }
  return used;
}

class Decompressor {
 public:
  Decompressor(std::optional<long long> memoryLimit, py::object progress)
      : options_(decompressOptions(memoryLimit)), progress_(std::move(progress)) {
    setProgress(options_, progress_, pending_);
    coder_ = std::make_unique<marbex::Decoder>(options_);
  }

  py::bytes decompress(py::handle data, Py_ssize_t maxLength) {
    const Serial::Held held = serial_.hold();
    if (eof_) raisePython(PyExc_EOFError, "already at the end of the compressed stream");
    if (failed_) raisePython(PyExc_ValueError, "the decompressor failed earlier; make a new one");
    ByteView input(data);
    std::span<const uint8_t> bytes = input.span();
    if (!pending_input_.empty()) {
      pending_input_.insert(pending_input_.end(), bytes.begin(), bytes.end());
      bytes = pending_input_;
    }
    const std::size_t room = maxLength < 0 ? std::numeric_limits<std::size_t>::max() : std::size_t(maxLength);
    std::vector<uint8_t> out;
    std::size_t taken = 0;
    bool ended = false;
    try {
      unlocked(pending_, [&] {
        taken = decodeSome(*coder_, bytes.data(), bytes.size(), out, room);
        ended = coder_->ended();
      });
    } catch (...) {
      failed_ = true;
      throw;
    }
    std::vector<uint8_t> rest(bytes.begin() + static_cast<std::ptrdiff_t>(taken), bytes.end());
    if (ended) {
      eof_ = true;
      needs_input_ = false;
      unused_ = toBytes(rest);
      pending_input_.clear();
      coder_.reset();  // the model's memory goes now, not with the object
    } else {
      // Like the standard decompressors: more input is needed only when all
      // of it was taken and the output did not fill the room given.
      needs_input_ = rest.empty() && out.size() < room;
      pending_input_ = std::move(rest);
    }
    return toBytes(out);
  }

  // The input ends: the rest of the output, or the library's error for a
  // stream that is cut short.
  py::bytes finish() {
    const Serial::Held held = serial_.hold();
    if (eof_) return py::bytes();
    if (failed_) raisePython(PyExc_ValueError, "the decompressor failed earlier; make a new one");
    std::vector<uint8_t> out;
    try {
      unlocked(pending_, [&] {
        coder_->update(pending_input_.data(), pending_input_.size(), out);
        if (!coder_->ended()) coder_->finish(out);
      });
    } catch (...) {
      failed_ = true;
      throw;
    }
    eof_ = true;
    needs_input_ = false;
    coder_.reset();
    return toBytes(out);
  }

  bool eof() const { return eof_; }
  bool needsInput() const { return needs_input_; }
  py::bytes unusedData() const { return unused_; }

 private:
  Serial serial_;
  marbex::Options options_;
  py::object progress_;
  PendingError pending_;
  std::unique_ptr<marbex::Decoder> coder_;
  std::vector<uint8_t> pending_input_;  // given but not yet taken
  py::bytes unused_;
  bool eof_ = false;
  bool needs_input_ = true;
  bool failed_ = false;
};

// ---- Errors ----------------------------------------------------------------

const char* errorClassName(marbex::ErrorCode code) {
  switch (code) {
    case marbex::ErrorCode::SpeedMode:
    case marbex::ErrorCode::MemoryClass:
    case marbex::ErrorCode::Argument:
      return "OptionError";
    case marbex::ErrorCode::InputFile:
    case marbex::ErrorCode::OutputFile:
    case marbex::ErrorCode::DecoderFiles:
      return "MarbexIOError";
    case marbex::ErrorCode::Format:
    case marbex::ErrorCode::TrailingData:
      return "FormatError";
    case marbex::ErrorCode::Memory:
    case marbex::ErrorCode::MemoryLimit:
      return "MarbexMemoryError";
    case marbex::ErrorCode::Damaged:
      return "DamagedDataError";
    case marbex::ErrorCode::Other:
    case marbex::ErrorCode::Cancelled:
    case marbex::ErrorCode::OutputLimit:
      return "MarbexError";
  }
  return "MarbexError";
}

constexpr marbex::ErrorCode kErrorCodes[] = {
    marbex::ErrorCode::SpeedMode,   marbex::ErrorCode::MemoryClass,  marbex::ErrorCode::InputFile,
    marbex::ErrorCode::OutputFile,  marbex::ErrorCode::DecoderFiles, marbex::ErrorCode::Format,
    marbex::ErrorCode::Memory,      marbex::ErrorCode::Damaged,      marbex::ErrorCode::Argument,
    marbex::ErrorCode::Other,       marbex::ErrorCode::TrailingData, marbex::ErrorCode::Cancelled,
    marbex::ErrorCode::MemoryLimit, marbex::ErrorCode::OutputLimit,
};

// Raises the marbex._errors class of the library's code, with the library's
// message, the code, and errno where a system call failed.
void raiseMarbexError(const marbex::Exception& e) {
  try {
    py::module_ errors = py::module_::import("marbex._errors");
    py::object cls = errors.attr(errorClassName(e.code()));
    py::object error = cls(e.what());
    error.attr("code") = errors.attr("ErrorCode")(static_cast<int>(e.code()));
    if (e.systemError() != 0) error.attr("errno") = e.systemError();
    PyErr_SetObject(cls.ptr(), error.ptr());
  } catch (py::error_already_set& failure) {
    failure.restore();
  }
}

}  // namespace

PYBIND11_MODULE(_marbex, m) {
  // The docstrings carry the signatures in the form inspect.signature reads.
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The Marbex library's compression calls; use the marbex package, which wraps them.";

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const marbex::Exception& e) {
      raiseMarbexError(e);
    }
  });

  m.def("compress", &compress, py::arg("data"), py::pos_only(), py::arg("speed") = 3, py::arg("memory") = 0,
        py::arg("threads") = py::none(), py::kw_only(), py::arg("progress") = py::none(),
        "compress(data, /, speed=3, memory=0, threads=None, *, progress=None)\n--\n\n"
        "Compress a bytes-like object and return the compressed bytes, the same\n"
        "bytes the marbex program writes with -s<speed> -m<memory>.\n\n"
        "speed: 0 (slowest, strongest) to 3 (fastest, the default).\n"
        "memory: memory class 0 to 9, 64, 100, 200, ... 900 MB of model memory.\n"
        "threads: None (the library chooses) or a count; the output never\n"
        "depends on it.\n"
        "progress: None or a callable progress(bytes_in, bytes_out), called each\n"
        "time another 64 KiB of input has been read, with the input bytes read\n"
        "and the compressed bytes made so far; an exception it raises stops the\n"
        "call and is raised from it.\n"
        "Raises OptionError for a speed or memory class out of range and\n"
        "MarbexMemoryError when the model cannot be allocated.");
  m.def("decompress", &decompress, py::arg("data"), py::pos_only(), py::kw_only(), py::arg("memory_limit") = py::none(),
        py::arg("progress") = py::none(),
        "decompress(data, /, *, memory_limit=None, progress=None)\n--\n\n"
        "Decompress a bytes-like object holding compressed streams, one after\n"
        "another, and return the original bytes. A stream's header gives its\n"
        "speed mode and memory class. Raises FormatError for data that is not a\n"
        "compressed stream or for bytes after a stream that start no stream\n"
        "(code TRAILING_DATA), and DamagedDataError for a stream cut short or\n"
        "damaged.\n"
        "memory_limit: None or the bytes of memory a stream may ask for; a\n"
        "stream whose model needs more raises MarbexMemoryError (code\n"
        "MEMORY_LIMIT) before anything is allocated, as lzma's memlimit.\n"
        "progress is called each time another 64 KiB has been restored, with\n"
        "the compressed bytes read and the bytes restored so far.");
  py::class_<Compressor>(m, "MarbexCompressor",
                         "MarbexCompressor(speed=3, memory=0, threads=None, *, progress=None)\n--\n\n"
                         "A compressor of one stream fed in pieces, like lzma.LZMACompressor.\n\n"
                         "Give the data to compress() in pieces of any size and join what it\n"
                         "returns with what flush() returns at the end: the result is the bytes\n"
                         "compress(data, speed, memory) returns for the whole. The arguments are\n"
                         "those of compress(); the model (64 to 900 MB) is allocated here.")
      .def(py::init<int, int, std::optional<int>, py::object>(), py::arg("speed") = 3, py::arg("memory") = 0,
           py::arg("threads") = py::none(), py::kw_only(), py::arg("progress") = py::none(),
           "__init__(self, speed=3, memory=0, threads=None, *, progress=None)\n--\n\n"
           "Allocate the model; raises OptionError and MarbexMemoryError as compress().")
      .def("compress", &Compressor::compress, py::arg("data"), py::pos_only(),
           "compress(self, data, /)\n--\n\n"
           "Compress a bytes-like object and return the compressed bytes ready so\n"
           "far, often none: the coder holds back output until it has a block.")
      .def("flush", &Compressor::flush,
           "flush(self)\n--\n\n"
           "End the stream and return the rest of its bytes. The compressor cannot\n"
           "be used afterwards; its model is released.");

  py::class_<Decompressor>(m, "MarbexDecompressor",
                           "MarbexDecompressor(*, memory_limit=None, progress=None)\n--\n\n"
                           "A decompressor of one stream fed in pieces, like\n"
                           "lzma.LZMADecompressor. It takes no byte past the stream's end: those\n"
                           "are in unused_data once eof is true. To decompress streams that\n"
                           "follow one another, make a new decompressor for each.")
      .def(py::init<std::optional<long long>, py::object>(), py::kw_only(), py::arg("memory_limit") = py::none(),
           py::arg("progress") = py::none(),
           "__init__(self, *, memory_limit=None, progress=None)\n--\n\n"
           "memory_limit and progress are decompress()'s; the model is allocated\n"
           "once the stream's header has come.")
      .def("decompress", &Decompressor::decompress, py::arg("data"), py::pos_only(), py::arg("max_length") = -1,
           "decompress(self, data, /, max_length=-1)\n--\n\n"
           "Decompress the bytes-like object data, after what earlier calls were\n"
           "given and did not use, and return the bytes restored so far. With\n"
           "max_length >= 0 at most that many are returned; call again, with b''\n"
           "if needs_input is false, for the rest. Raises EOFError once the stream\n"
           "has ended, FormatError and DamagedDataError for a bad stream.")
      .def("_finish", &Decompressor::finish,
           "_finish(self)\n--\n\n"
           "The input ends here: return the rest of the output, or raise the\n"
           "library's error for a stream that is cut short (DamagedDataError) or\n"
           "has no complete header (FormatError).")
      .def_property_readonly("eof", &Decompressor::eof, "True once the end of the stream has been reached.")
      .def_property_readonly("needs_input", &Decompressor::needsInput,
                             "False when decompress() can return more output without more input.")
      .def_property_readonly("unused_data", &Decompressor::unusedData,
                             "The bytes given after the end of the stream (b'' before it ends).");

  m.def(
      "error_messages",
      [] {
        py::dict messages;
        for (marbex::ErrorCode code : kErrorCodes)
          messages[py::int_(static_cast<int>(code))] = marbex::errorMessage(code);
        return messages;
      },
      "error_messages()\n--\n\nThe library's message for each of its error codes, by code.");
  m.attr("__version__") = marbex::version();
}
