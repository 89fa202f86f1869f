// Byte streams for the coding loops: sources and sinks of blocks, and the
// reader and writer over them that the per-symbol path uses, one inline
// array access per byte. Buffers live on the heap, so a run needs little
// stack whatever it reads or writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "codec/error.h"

namespace marbex {

class Source {
 public:
  virtual ~Source() = default;
  // Reads up to n bytes (n >= 1); returns 0 only at the end of the data.
  // Throws Error(InputFile) on a read error.
  virtual std::size_t read(uint8_t* dst, std::size_t n) = 0;
  // One byte, or -1 at the end of the data; sources that can do it cheaper
  // than a one-byte read override it.
  virtual int readByte();
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all n bytes or throws Error(OutputFile).
  virtual void write(const uint8_t* src, std::size_t n) = 0;
};

class MemorySource final : public Source {
 public:
  MemorySource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit MemorySource(const std::vector<uint8_t>& v) : MemorySource(v.data(), v.size()) {}
  std::size_t read(uint8_t* dst, std::size_t n) override;

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class MemorySink final : public Sink {
 public:
  void write(const uint8_t* src, std::size_t n) override { bytes.insert(bytes.end(), src, src + n); }
  std::vector<uint8_t> bytes;
};

// A stdio stream in binary mode; read and write errors become exceptions
// carrying errno.
class FileSource final : public Source {
 public:
  explicit FileSource(std::FILE* f) : file_(f) {}
  std::size_t read(uint8_t* dst, std::size_t n) override;
  int readByte() override;

 private:
  std::FILE* file_;
};

class FileSink final : public Sink {
 public:
  explicit FileSink(std::FILE* f) : file_(f) {}
  void write(const uint8_t* src, std::size_t n) override;

 private:
  std::FILE* file_;
};

inline constexpr std::size_t kIoBlockBytes = std::size_t{1} << 16;

// Reads bytes one at a time from a window that is refilled as it runs out:
// from a block buffer, from memory in place, or, in the exact mode, one byte
// per read, so that the source gives up nothing the caller did not take.
class Reader {
 public:
  enum Mode { Buffered, Exact };
  // Buffered reads blocks of kIoBlockBytes ahead (the buffer is allocated
  // here: Error(Memory) if it cannot be); Exact reads no byte before it is
  // asked for.
  explicit Reader(Source& source, Mode mode = Buffered);
  // The bytes themselves, read in place.
  Reader(const uint8_t* data, std::size_t size);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  static constexpr bool kResumable = false;  // get() never waits for more data

  // Next byte, or -1 at the end of the data.
  int get() {
    if (pos_ == end_ && !refill()) return -1;
    return *pos_++;
  }
  // The next byte without taking it, or -1 at the end of the data. In the
  // exact mode the source has given it up all the same.
  int peek() {
    if (pos_ == end_ && !refill()) return -1;
    return *pos_;
  }
  // Bytes taken with get() so far.
  uint64_t consumed() const { return delivered_ - static_cast<uint64_t>(end_ - pos_); }

 private:
  bool refill();

  Source* source_ = nullptr;
  Mode mode_ = Buffered;
  std::unique_ptr<uint8_t[]> buffer_;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t delivered_ = 0;  // bytes that have entered the window
  uint8_t byte_ = 0;        // the window of the exact mode
  bool ended_ = false;
};

// Collects bytes in a window and hands them on as it fills: to a sink
// through a block buffer, into one growing allocation that the caller takes
// at the end, or into a fixed buffer whose owner takes the bytes out. An
// output limit caps what it accepts; a mark tells when the count passes a
// figure (the progress calls), at no cost to put().
class Writer {
 public:
  // Through a buffer of kIoBlockBytes (Error(Memory) if it cannot be had).
  explicit Writer(Sink& sink);
  // Into one malloc'd block grown with realloc; take it with release().
  Writer();
  // Into [begin, begin + size), which the owner keeps from filling up: it
  // asks space() before it writes and takes the bytes out with rewind().
  Writer(uint8_t* begin, std::size_t size);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void put(uint8_t b) {
    if (pos_ == end_) overflow();
    *pos_++ = b;
  }
  // Hands what was written to the sink (the growing block keeps it).
  void flush();
  // Bytes put so far.
  uint64_t count() const { return handed_ + static_cast<uint64_t>(pos_ - begin_); }
  // At most `limit` bytes in all; the put that would pass it hands on the
  // bytes before it and throws Error(OutputLimit).
  void setLimit(uint64_t limit);
  // The growing block and its size; the caller frees it with std::free.
  uint8_t* release(std::size_t& size);

  // The fixed buffer: bytes written since the last rewind, room left, and
  // a new start once the owner has taken them all.
  const uint8_t* begin() const { return begin_; }
  std::size_t written() const { return static_cast<std::size_t>(pos_ - begin_); }
  std::size_t space() const { return static_cast<std::size_t>((block_ + capacity_) - pos_); }
  void rewind();

  // marked() turns true in the put that brings count() to `mark`.
  void setMark(uint64_t mark);
  bool marked() const { return marked_; }

 private:
  void overflow();
  void clip();

  enum Mode { ToSink, Growing, Fixed };
  Mode mode_ = Growing;
  Sink* sink_ = nullptr;
  uint8_t* block_ = nullptr;  // the buffer, or the growing block
  std::size_t capacity_ = 0;
  uint8_t* begin_ = nullptr;  // start of the window: what lies before it was handed on
  uint8_t* pos_ = nullptr;
  uint8_t* end_ = nullptr;
  uint64_t handed_ = 0;  // bytes before begin_
  uint64_t limit_ = UINT64_MAX;
  uint64_t mark_ = UINT64_MAX;
  bool marked_ = false;
};

}  // namespace marbex
