#include "codec/io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace marbex {
namespace {

std::unique_ptr<uint8_t[]> block() {
  uint8_t* p = new (std::nothrow) uint8_t[kIoBlockBytes];
  if (!p) throw Error(ErrorCode::Memory);
  return std::unique_ptr<uint8_t[]>(p);
}

}  // namespace

int Source::readByte() {
  uint8_t b;
  return read(&b, 1) ? b : -1;
}

std::size_t MemorySource::read(uint8_t* dst, std::size_t n) {
  const std::size_t k = n < size_ - pos_ ? n : size_ - pos_;
  // An empty source may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (k) std::memcpy(dst, data_ + pos_, k);
  pos_ += k;
  return k;
}

std::size_t FileSource::read(uint8_t* dst, std::size_t n) {
  const std::size_t k = std::fread(dst, 1, n, file_);
  if (k == 0 && std::ferror(file_)) throw Error(ErrorCode::InputFile, errno);
  return k;
}

int FileSource::readByte() {
  const int c = std::getc(file_);
  if (c == EOF && std::ferror(file_)) throw Error(ErrorCode::InputFile, errno);
  return c == EOF ? -1 : c;
}

void FileSink::write(const uint8_t* src, std::size_t n) {
  if (std::fwrite(src, 1, n, file_) != n) throw Error(ErrorCode::OutputFile, errno);
}

Reader::Reader(Source& source, Mode mode) : source_(&source), mode_(mode) {
  if (mode == Buffered) buffer_ = block();
}

Reader::Reader(const uint8_t* data, std::size_t size) : pos_(data), end_(data + size), delivered_(size) {
  ended_ = true;  // nothing lies beyond the bytes
}

bool Reader::refill() {
  if (ended_) return false;
  if (mode_ == Exact) {
    const int c = source_->readByte();
    if (c < 0) {
      ended_ = true;
      return false;
    }
    byte_ = static_cast<uint8_t>(c);
    pos_ = &byte_;
    end_ = pos_ + 1;
    ++delivered_;
    return true;
  }
  const std::size_t k = source_->read(buffer_.get(), kIoBlockBytes);
  if (k == 0) {
    ended_ = true;
    return false;
  }
  pos_ = buffer_.get();
  end_ = pos_ + k;
  delivered_ += k;
  return true;
}

Writer::Writer(Sink& sink) : mode_(ToSink), sink_(&sink) {
  block_ = new (std::nothrow) uint8_t[kIoBlockBytes];
  if (!block_) throw Error(ErrorCode::Memory);
  capacity_ = kIoBlockBytes;
  begin_ = pos_ = block_;
  end_ = block_ + capacity_;
}

Writer::Writer() = default;

Writer::Writer(uint8_t* begin, std::size_t size) : mode_(Fixed), block_(begin), capacity_(size) {
  begin_ = pos_ = block_;
  end_ = block_ + capacity_;
}

Writer::~Writer() {
  if (mode_ == ToSink)
    delete[] block_;
  else if (mode_ == Growing)
    std::free(block_);
}

void Writer::flush() {
  if (mode_ != ToSink || pos_ == begin_) return;
  const std::size_t n = static_cast<std::size_t>(pos_ - begin_);
  pos_ = begin_;  // the bytes are gone even if the sink fails
  handed_ += n;
  sink_->write(begin_, n);
  clip();
}

void Writer::rewind() {
  handed_ += static_cast<uint64_t>(pos_ - begin_);
  pos_ = begin_;
  clip();
}

void Writer::setLimit(uint64_t limit) {
  limit_ = limit;
  clip();
}

void Writer::setMark(uint64_t mark) {
  mark_ = mark;
  marked_ = count() >= mark;
  if (marked_) mark_ = UINT64_MAX;
  clip();
}

// The window ends at the buffer's end, at the limit, or just before the
// byte that reaches the mark, whichever comes first.
void Writer::clip() {
  const uint64_t c = count();
  uint64_t room = limit_ - std::min(limit_, c);
  if (mark_ != UINT64_MAX) room = std::min(room, mark_ - 1 - c);
  const std::size_t free = static_cast<std::size_t>((block_ + capacity_) - pos_);
  end_ = pos_ + (room < free ? static_cast<std::size_t>(room) : free);
}

void Writer::overflow() {
  if (mark_ != UINT64_MAX && count() + 1 >= mark_) {
    marked_ = true;
    mark_ = UINT64_MAX;
    clip();
    if (pos_ != end_) return;
  }
  if (count() >= limit_) {
    flush();
    throw Error(ErrorCode::OutputLimit);
  }
  if (mode_ == ToSink) {
    flush();
  } else if (mode_ == Growing) {
    // Doubling keeps the copies few; the pages beyond what is written stay
    // untouched, and release() gives back the rest.
    const std::size_t used = static_cast<std::size_t>(pos_ - block_);
    std::size_t grown = std::max(kIoBlockBytes, capacity_ * 2);
    if (limit_ - used < grown - used) grown = static_cast<std::size_t>(limit_);
    void* p = std::realloc(block_, grown);
    if (!p) throw Error(ErrorCode::Memory);
    block_ = static_cast<uint8_t*>(p);
    capacity_ = grown;
    begin_ = block_;
    pos_ = block_ + used;
  } else {
    // The owner of a fixed buffer keeps room for what it writes.
    throw std::logic_error("Writer: fixed buffer full");
  }
  clip();
}

uint8_t* Writer::release(std::size_t& size) {
  size = static_cast<std::size_t>(pos_ - block_);
  uint8_t* p = block_;
  if (p && size < capacity_) {
    if (void* shrunk = std::realloc(p, size ? size : 1)) p = static_cast<uint8_t*>(shrunk);
  }
  if (!p) p = static_cast<uint8_t*>(std::malloc(1));  // an empty output is still a block to free
  if (!p) throw Error(ErrorCode::Memory);
  block_ = begin_ = pos_ = end_ = nullptr;
  capacity_ = 0;
  return p;
}

}  // namespace marbex
