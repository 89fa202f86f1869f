#include "app/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace marbex {
namespace {

constexpr std::size_t kReadBuffer = 1 << 16;

// What a signal handler may use: it can reach no object of the run, so the
// path of the output to remove is the one piece of process-wide state.
volatile std::sig_atomic_t removeOnSignal = 0;
const char* volatile removablePath = nullptr;

void arm(const char* path) {
  removablePath = path;
  removeOnSignal = 1;
}

void disarm() { removeOnSignal = 0; }

extern "C" void removeAndReraise(int signal) {
  // unlink and raise are async-signal-safe. The handler was installed with
  // SA_RESETHAND, so the raised signal, delivered when the handler returns,
  // ends the process as if no handler had been there.
  if (removeOnSignal) unlink(removablePath);
  raise(signal);
}

}  // namespace

FdReadBuffer::FdReadBuffer(int fd) : fd_(fd), buffer_(new char[kReadBuffer]) {}

std::size_t FdReadBuffer::readSome(char* dst, std::size_t n) {
  for (;;) {
    const ssize_t k = ::read(fd_, dst, n);
    if (k >= 0) return static_cast<std::size_t>(k);
    if (errno != EINTR) throw std::runtime_error("read");
  }
}

FdReadBuffer::int_type FdReadBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::size_t k = readSome(buffer_.get(), kReadBuffer);
  if (k == 0) return traits_type::eof();
  setg(buffer_.get(), buffer_.get(), buffer_.get() + k);
  return traits_type::to_int_type(*gptr());
}

// Hands out what is buffered, then reads straight into `dst` until it has
// `n` bytes or the data ends, as a stream buffer's bulk read must.
std::streamsize FdReadBuffer::xsgetn(char* dst, std::streamsize n) {
  std::streamsize done = 0;
  const std::streamsize buffered = egptr() - gptr();
  if (buffered > 0) {
    done = buffered < n ? buffered : n;
    std::memcpy(dst, gptr(), static_cast<std::size_t>(done));
    gbump(static_cast<int>(done));
  }
  while (done < n) {
    const std::size_t k = readSome(dst + done, static_cast<std::size_t>(n - done));
    if (k == 0) break;
    done += static_cast<std::streamsize>(k);
  }
  return done;
}

FdWriteBuffer::int_type FdWriteBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  xsputn(&byte, 1);
  return c;
}

std::streamsize FdWriteBuffer::xsputn(const char* src, std::streamsize n) {
  if (n > 0 && file_) file_->startWriting();
  std::streamsize done = 0;
  while (done < n) {
    const ssize_t k = ::write(fd_, src + done, static_cast<std::size_t>(n - done));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) throw std::runtime_error("write");
    done += k;
  }
  return done;
}

InputFile::~InputFile() {
  if (ownsFd && fd >= 0) ::close(fd);
}

bool openInput(const char* path, InputFile& in) {
  in.fd = ::open(path, O_RDONLY);
  if (in.fd < 0) return false;
  in.ownsFd = true;
  return fstat(in.fd, &in.info) == 0;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

OutputFile::~OutputFile() {
  disarm();
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::open(const char* path, const InputFile& input) {
  copyMetadata_ = input.fd >= 0 && input.regular();
  if (copyMetadata_) input_ = input.info;
  // A new file never starts more open than the input.
  const mode_t mode = copyMetadata_ ? (input_.st_mode & 0777) : 0666;
  // Exclusive creation first, to know whether the file is this run's own.
  fd_ = ::open(path, O_WRONLY | O_CREAT | O_EXCL, mode);
  created_ = fd_ >= 0;
  if (!created_ && errno == EEXIST) fd_ = ::open(path, O_WRONLY | O_CREAT, mode);
  if (fd_ < 0) return false;
  path_ = path;
  struct stat st;
  regular_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (created_) arm(path_);
  return true;
}

void OutputFile::startWriting() {
  if (started_) return;
  started_ = true;
  if (!regular_) return;
  if (copyMetadata_ && !created_) {
    // An existing file keeps its owner's choice where that is stricter,
    // and loses what the input does not allow, before any data reaches it.
    struct stat st;
    if (fstat(fd_, &st) == 0) fchmod(fd_, st.st_mode & input_.st_mode & 0777);
  }
  arm(path_);
  if (ftruncate(fd_, 0) != 0) throw std::runtime_error("truncate");
}

bool OutputFile::finish(bool stamp) {
  startWriting();
  // Permission and time changes are best effort: a file owned by another
  // user cannot take them, and the data is what matters.
  if (regular_ && copyMetadata_) {
    fchmod(fd_, input_.st_mode & 0777);
    if (stamp) {
      const struct timespec times[2] = {input_.st_atim, input_.st_mtim};
      futimens(fd_, times);
    }
  }
  const int fd = fd_;
  fd_ = -1;
  const bool closed = ::close(fd) == 0;
  if (closed) disarm();
  return closed;
}

void removeOutputOnSignals() {
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
  sigset_t all;
  sigemptyset(&all);
  for (const int signal : kSignals) sigaddset(&all, signal);
  for (const int signal : kSignals) {
    struct sigaction now;
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = removeAndReraise;
    action.sa_mask = all;  // the first signal decides; the others wait behind it
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace marbex
