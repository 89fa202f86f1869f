// The program's two files, each opened once and kept: a named pipe is not
// opened twice, and the open is the check that the file can be used. The
// output is opened without truncating it; it is emptied only when the first
// byte is written or the run completes, so a run that fails before it has
// anything to write (a bad header, no memory) leaves an existing file as it
// was.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <streambuf>

namespace marbex {

// Reads a file descriptor. Read errors throw, which the library reports as
// an input error.
class FdReadBuffer final : public std::streambuf {
 public:
  explicit FdReadBuffer(int fd);

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* dst, std::streamsize n) override;

 private:
  // One read() that retries when interrupted; 0 at the end of the data.
  std::size_t readSome(char* dst, std::size_t n);
  int fd_;
  std::unique_ptr<char[]> buffer_;
};

class OutputFile;

// Writes a file descriptor unbuffered (the library hands over whole blocks);
// write errors throw, which the library reports as an output error. Before
// the first byte it lets `file` truncate the output.
class FdWriteBuffer final : public std::streambuf {
 public:
  FdWriteBuffer(int fd, OutputFile* file) : fd_(fd), file_(file) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* src, std::streamsize n) override;

 private:
  int fd_;
  OutputFile* file_;
};

// The input: standard input, or a file opened for reading.
struct InputFile {
  int fd = -1;
  bool ownsFd = false;
  struct stat info = {};  // valid when fd >= 0
  bool regular() const { return S_ISREG(info.st_mode); }
  ~InputFile();
};

// Opens `path` for reading; false when it cannot be opened. A directory
// opens; the caller refuses it once the output is known.
bool openInput(const char* path, InputFile& in);

// The output file of a run. A regular file is emptied and given permission
// bits no more open than the input's at the first write (or at the end of a
// run that wrote nothing); devices and pipes are written as they are.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Opens `path` for writing, creating it if needed with the permission
  // bits of `input` when that is a regular file (still subject to the
  // umask). False when it cannot be opened.
  bool open(const char* path, const InputFile& input);
  int fd() const { return fd_; }

  // Called before the first byte is written.
  void startWriting();
  // Ends a completed run: empties a file that got no byte, gives it the
  // input's permission bits and, when `stamp`, its access and modification
  // times, then closes it. False when closing reports an error.
  bool finish(bool stamp);

 private:
  int fd_ = -1;
  const char* path_ = nullptr;
  bool regular_ = false;
  bool created_ = false;
  bool started_ = false;
  bool copyMetadata_ = false;
  struct stat input_ = {};
};

// True when both name the same file (also through a link or a descriptor).
bool sameFile(const struct stat& a, const struct stat& b);

// A run interrupted by SIGINT, SIGTERM, SIGHUP, SIGPIPE or SIGXFSZ removes
// an output file that it created or has begun to write, then ends by the
// signal as before. An existing output not yet written is left alone.
void removeOutputOnSignals();

}  // namespace marbex
