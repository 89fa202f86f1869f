// marbex._marbex: the library's one-call compression and decompression for
// Python. The marbex package wraps it; errors become the classes of
// marbex._errors. Every call releases the GIL while it codes, so threads that
// compress at the same time run in parallel.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <streambuf>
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

py::bytes toBytes(const std::vector<uint8_t>& data) {
  return py::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

marbex::Options compressOptions(int speed, int memory, std::optional<int> threads) {
  // The coder runs on one thread today; the count is checked so that code
  // written now keeps working when it is honoured, and it never changes the
  // bytes.
  if (threads && *threads < 0) throw py::value_error("threads must be None or a count of at least 0");
  marbex::Options options;
  options.speedMode = speed;
  options.memoryClass = memory;
  return options;
}

py::bytes compress(py::handle data, int speed, int memory, std::optional<int> threads) {
  const marbex::Options options = compressOptions(speed, memory, threads);
  ByteView input(data);
  std::vector<uint8_t> output;
  {
    py::gil_scoped_release unlocked;
    marbex::compress(input.span(), output, options);
  }
  return toBytes(output);
}

py::bytes decompress(py::handle data) {
  ByteView input(data);
  std::vector<uint8_t> output;
  {
    py::gil_scoped_release unlocked;
    marbex::decompress(input.span(), output);
  }
  return toBytes(output);
}

// ---- Streams over Python file objects --------------------------------------
// The library pulls its input and pushes its output through std::streambuf;
// these call the file objects' read and write with the GIL taken back for
// the call. A Python exception raised there is kept and raised again in
// place of the library's input or output error, so the caller sees the real
// cause (a closed pipe, a full disk, Ctrl-C).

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

// Thrown through the library's stream calls to stop the run; the library
// turns it into its input or output error.
struct Abandoned {};

// Runs `call` with the GIL. A Python exception raised there (or by pybind11
// on its behalf) is kept, and the library's run abandoned.
template <class Call>
auto withPython(PendingError& pending, Call&& call) {
  py::gil_scoped_acquire locked;
  try {
    // Ctrl-C during a long run is seen here, at the next block.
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

constexpr std::size_t kStreamBlock = 1 << 16;

class PythonReader final : public std::streambuf {
 public:
  PythonReader(py::handle file, PendingError& pending) : read_(file.attr("read")), pending_(pending) {}

 protected:
  int_type underflow() override {
    if (gptr() == egptr()) {
      const std::size_t n = withPython(pending_, [this] { return fill(); });
      if (n == 0) return traits_type::eof();
      setg(block_.data(), block_.data(), block_.data() + n);
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::size_t fill() {
    py::object chunk = read_(kStreamBlock);
    if (chunk.is_none()) raisePython(PyExc_BlockingIOError, "the input file is non-blocking and has no data ready");
    ByteView view(chunk);
    const std::span<const uint8_t> bytes = view.span();
    if (bytes.size() > kStreamBlock) raisePython(PyExc_ValueError, "read() returned more bytes than asked for");
    block_.assign(bytes.begin(), bytes.end());
    return block_.size();
  }

  py::object read_;
  PendingError& pending_;
  std::vector<char> block_;
};

class PythonWriter final : public std::streambuf {
 public:
  PythonWriter(py::handle file, PendingError& pending) : write_(file.attr("write")), pending_(pending) {
    block_.resize(kStreamBlock);
    setp(block_.data(), block_.data() + block_.size());
  }

 protected:
  int_type overflow(int_type c) override {
    drain();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    drain();
    return 0;
  }

 private:
  void drain() {
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    if (n == 0) return;
    withPython(pending_, [&] { write(pbase(), n); });
    setp(block_.data(), block_.data() + block_.size());
  }

  void write(const char* data, std::size_t n) {
    while (n > 0) {
      // A copy: write() may keep what it is given.
      py::object written = write_(py::bytes(data, n));
      // Most file objects return the count; one that returns None took it all.
      if (written.is_none()) return;
      if (!PyLong_Check(written.ptr())) raisePython(PyExc_TypeError, "write() must return a count of bytes or None");
      const long long k = PyLong_AsLongLong(written.ptr());
      if (k == -1 && PyErr_Occurred()) throw py::error_already_set();
      if (k <= 0 || static_cast<unsigned long long>(k) > n) {
        raisePython(PyExc_BlockingIOError, "the output file took no bytes or more than it was given");
      }
      data += k;
      n -= static_cast<std::size_t>(k);
    }
  }

  py::object write_;
  PendingError& pending_;
  std::vector<char> block_;
};

template <class Run>
void streamCall(py::handle source, py::handle target, Run&& run) {
  PendingError pending;
  PythonReader reader(source, pending);
  PythonWriter writer(target, pending);
  std::istream in(&reader);
  std::ostream out(&writer);
  try {
    py::gil_scoped_release unlocked;
    run(in, out);
  } catch (...) {
    pending.raiseIfAny();
    throw;
  }
  pending.raiseIfAny();
}

void compressStream(py::handle source, py::handle target, int speed, int memory, std::optional<int> threads) {
  const marbex::Options options = compressOptions(speed, memory, threads);
  streamCall(source, target, [&](std::istream& in, std::ostream& out) { marbex::compress(in, out, options); });
}

void decompressStream(py::handle source, py::handle target) {
  streamCall(source, target, [](std::istream& in, std::ostream& out) { marbex::decompress(in, out); });
}

// ---- Errors ----------------------------------------------------------------

const char* errorClassName(marbex::ErrorCode code) {
  switch (code) {
    case marbex::ErrorCode::SpeedMode:
    case marbex::ErrorCode::MemoryClass:
      return "OptionError";
    case marbex::ErrorCode::InputFile:
    case marbex::ErrorCode::OutputFile:
    case marbex::ErrorCode::DecoderFiles:
      return "MarbexIOError";
    case marbex::ErrorCode::Format:
      return "FormatError";
    case marbex::ErrorCode::Memory:
      return "MarbexMemoryError";
    case marbex::ErrorCode::Damaged:
      return "DamagedDataError";
  }
  return "MarbexError";
}

constexpr marbex::ErrorCode kErrorCodes[] = {
    marbex::ErrorCode::SpeedMode,  marbex::ErrorCode::MemoryClass,  marbex::ErrorCode::InputFile,
    marbex::ErrorCode::OutputFile, marbex::ErrorCode::DecoderFiles, marbex::ErrorCode::Format,
    marbex::ErrorCode::Memory,     marbex::ErrorCode::Damaged,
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
        py::arg("threads") = py::none(),
        "compress(data, /, speed=3, memory=0, threads=None)\n--\n\n"
        "Compress a bytes-like object and return the compressed bytes, the same\n"
        "bytes the marbex program writes with -s<speed> -m<memory>.\n\n"
        "speed: 0 (slowest, strongest) to 3 (fastest, the default).\n"
        "memory: memory class 0 to 9, 64, 100, 200, ... 900 MB of model memory.\n"
        "threads: None or a count; the output never depends on it, and the\n"
        "library codes on one thread today.\n"
        "Raises OptionError for a speed or memory class out of range and\n"
        "MarbexMemoryError when the model cannot be allocated.");
  m.def("decompress", &decompress, py::arg("data"), py::pos_only(),
        "decompress(data, /)\n--\n\n"
        "Decompress a bytes-like object holding one compressed stream and return\n"
        "the original bytes. The stream's header gives its speed mode and memory\n"
        "class. Raises FormatError for data that is not a compressed stream and\n"
        "DamagedDataError for one that is cut short or damaged.");
  m.def("compress_stream", &compressStream, py::arg("source"), py::arg("target"), py::arg("speed") = 3,
        py::arg("memory") = 0, py::arg("threads") = py::none(),
        "compress_stream(source, target, speed=3, memory=0, threads=None)\n--\n\n"
        "Compress the binary file object source to its end into the binary file\n"
        "object target, 64 KiB at a time through their read() and write().");
  m.def("decompress_stream", &decompressStream, py::arg("source"), py::arg("target"),
        "decompress_stream(source, target)\n--\n\n"
        "Decompress one stream from the binary file object source into target.\n"
        "It may read a little past the end of the stream.");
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
