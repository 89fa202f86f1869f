#include "app/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <istream>
#include <new>
#include <ostream>

#include "app/files.h"
#include "app/stack.h"
#include "marbex/marbex.hpp"

namespace marbex {
namespace {

// Compressed size per input byte; an empty input shows 0 rather than a
// division by zero.
double ratio(uint64_t compressed, uint64_t read) {
  return read ? static_cast<double>(compressed) / static_cast<double>(read) : 0.0;
}

// The console lines of a run: the banner, the start line, a progress line
// every 65536 symbols (each overwriting the last), the summary, the time.
// Without -c and -q they go to standard output exactly as they always have.
// -q keeps only the messages; -c moves everything to standard error and
// shows the start and progress lines only on a terminal.
class Console {
 public:
  Console(std::FILE* stream, bool quiet, bool progress) : f_(stream), quiet_(quiet), progress_(progress && !quiet) {}

  void banner() {
    if (!quiet_) printBanner(f_);
  }

  void start(bool decode) {
    // Once, however many streams follow one another in the input.
    if (!progress_ || started_) return;
    started_ = true;
    std::fputs(decode ? "decoding..." : "encoding...\r", f_);
    std::fflush(f_);
    lineOpen_ = true;
  }

  void progress(bool decode, uint64_t in, uint64_t out) {
    if (decode) {
      std::fprintf(f_, "\rdecoding... bytes in %" PRIu64 " out %" PRIu64 "\r", in, out);
    } else {
      std::fprintf(f_, "encoding... bytes in %" PRIu64 " out %" PRIu64 " ratio %f bpb %f\r", in, out, ratio(out, in),
                   8 * ratio(out, in));
    }
    std::fflush(f_);
  }
  bool showsProgress() const { return progress_; }

  void encoded(const Result& r) {
    if (quiet_) return;
    const double q = ratio(r.outputBytes, r.inputBytes);
    endProgress();
    std::fprintf(f_, "%" PRIu64 " Bytes encoded to %" PRIu64 " Bytes\nRatio: %f = %f bpb\n", r.inputBytes,
                 r.outputBytes, q, 8 * q);
  }

  void decoded(const Result& r) {
    if (quiet_) return;
    endProgress();
    std::fprintf(f_, "%" PRIu64 " Bytes decoded to %" PRIu64 " Bytes\n", r.inputBytes, r.outputBytes);
  }

  void time(std::clock_t started) {
    if (!quiet_) std::fprintf(f_, "Time : %.3f sec\n", static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC);
    std::fflush(f_);
  }

  // A message on a line of its own, even after a start or progress line.
  void message(const char* text) {
    if (lineOpen_) std::fputc('\n', f_);
    lineOpen_ = false;
    std::fputs(text, f_);
    std::fputc('\n', f_);
    std::fflush(f_);
  }

  int fail(const char* text) {
    message(text);
    return 1;
  }

 private:
  // The clearing line, and the carriage return that starts the summary.
  void endProgress() {
    if (!progress_) return;
    std::fprintf(f_, "\r%79s\r", "");
    lineOpen_ = false;
  }

  std::FILE* f_;
  bool quiet_;
  bool progress_;
  bool started_ = false;
  bool lineOpen_ = false;
};

const char* const kTooMany = "not enough or too many arguments.";

// A switch that is exactly a dash and `letter`, in either case.
bool isSwitch(const char* arg, char upper) {
  return arg[0] == '-' && (arg[1] == upper || arg[1] == upper - 'A' + 'a') && arg[2] == '\0';
}

// A lone dash as the input name stands for standard input.
bool isStandardStream(const char* name) { return name[0] == '-' && name[1] == '\0'; }

bool isNullDevice(const struct stat& st) {
  struct stat null;
  return S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev;
}

struct Invocation {
  bool decode = false;
  bool toStdout = false;  // -c
  bool quiet = false;     // -q
  const char* input = nullptr;
  const char* output = nullptr;  // none with -c
  Options options;               // speed mode 3, memory class 0
};

// Codes `in` into `out`; the library's failures are reported by the caller,
// except bytes after the last stream that are no stream (`trailing`), which
// leave what was decoded before them as a result.
Result code(const Invocation& run, std::istream& in, std::ostream& out, Console& console, bool& trailing) {
  Options options = run.options;
  const bool decode = run.decode;
  options.onStart = [&console, decode] { console.start(decode); };
  if (console.showsProgress())
    options.onProgress = [&console, decode](uint64_t i, uint64_t o) { console.progress(decode, i, o); };
  options.progressInSymbols = true;  // a line every 65536 coded symbols
  // A damaged stream still gets its summary before the damage line.
  options.acceptDamaged = true;
  if (!decode) return compress(in, out, options);
  // Streams that follow one another in the input decode one after another.
  options.concatenated = true;
  try {
    return decompress(in, out, options);
  } catch (const Exception& e) {
    if (e.code() != ErrorCode::TrailingData) throw;
    trailing = true;
    return e.result();
  }
}

int execute(const Invocation& run, Console& console, std::clock_t started) {
  if (run.toStdout && !run.decode && isatty(STDOUT_FILENO))
    return console.fail("compressed data not written to a terminal.");

  // Before the model takes the address space (see reserveStack).
  reserveStack(kRunStack);
  removeOutputOnSignals();

  InputFile input;
  if (isStandardStream(run.input)) {
    input.fd = STDIN_FILENO;
    if (fstat(input.fd, &input.info) != 0) return console.fail("file input error.");
  } else if (!openInput(run.input, input)) {
    return console.fail("file input error.");
  }
  struct stat console1;
  const bool haveStdout = fstat(STDOUT_FILENO, &console1) == 0;
  // Writing the file that is being read would destroy it before it is read.
  if (run.output) {
    struct stat target;
    if (stat(run.output, &target) == 0) {
      if (sameFile(input.info, target) && (input.ownsFd || input.regular())) return console.fail("file output error.");
      if (haveStdout && sameFile(target, console1) && !isNullDevice(target)) {
        std::fputs("output file is standard output: use -c to write the data there.\n", stderr);
        return 1;
      }
    }
  } else if (haveStdout && input.regular() && sameFile(input.info, console1)) {
    return console.fail("file output error.");
  }

  OutputFile output;
  if (run.output && !output.open(run.output, input)) return console.fail("file output error.");
  // A directory opens for reading; refused only now, so that the messages
  // come in the order they always had and the output is not touched.
  if (S_ISDIR(input.info.st_mode)) return console.fail("file input error.");

  FdReadBuffer inBuffer(input.fd);
  FdWriteBuffer outBuffer(run.output ? output.fd() : STDOUT_FILENO, run.output ? &output : nullptr);
  std::istream in(&inBuffer);
  std::ostream out(&outBuffer);
  bool trailing = false;
  const Result r = code(run, in, out, console, trailing);
  if (run.output && !output.finish(!r.damaged && !trailing)) return console.fail("file output error.");
  int status = 0;
  if (run.decode) {
    console.decoded(r);
    if (r.damaged) {
      console.message("Decoded file seems to be damaged!");
      status = 1;
    }
    if (trailing) {
      console.message(errorMessage(ErrorCode::TrailingData));
      status = 1;
    }
  } else {
    console.encoded(r);
  }
  console.time(started);
  return status;
}

}  // namespace

void printBanner(std::FILE* f) {
  std::fprintf(f, "Marbex-Kevo v%d.%d.%d.%d\n", 1, 65, 1, 0);
  std::fprintf(f, "Tuned version of\n");
  std::fprintf(f, "Marbex v%d.%d\n", 1, 65);
  std::fprintf(f, "Tuned for the public text-compression benchmark.\n\n");
}

void printUsage(std::FILE* f) {
  std::fputs("Marbex is a file (de-)compressor based on the", f);
  static const char* const kLines[] = {
      "\nDynamic Markov Coding (DMC) algorithm.",
      "\n",
      "\nUsage: marbex [-<switch 1>] [-<switch 2>] <infile> <outfile>",
      "\nEncoding example: marbex -s0 -m1 myfile.ext myfile.ext.mbx",
      "\nDecoding example: marbex -d myfile.ext.mbx myfile.ext",
      "\n",
      "\n<Switches>",
      "\n s:  Speed mode [0-3]:",
      "\n       s0: slowest (DMC+PPM+MATCH)  s2: fast (DMC)",
      "\n       s1: slow (DMC+PPM)           s3: fastest (HITCACHE+DMC) (=default)",
      "\n m:  Memory usage [0-9]:",
      "\n       m0: 64MB (=default)  m2: 200MB  m4: 400MB  m6: 600MB  m8: 800MB",
      "\n       m1: 100MB            m3: 300MB  m5: 500MB  m7: 700MB  m9: 900MB",
      "\n d:  Decodes <infile> to <outfile>",
      "\n",
      "\nThis is experimental software. Use at your own risk!",
      "\nMarbex uses floating point arithmetic and is NOT hardware independant.",
      "\n",
      "Please report problems through the Marbex issue tracker.",
      "\n",
  };
  for (const char* line : kLines) std::fputs(line, f);
}

int runCommandLine(int argc, char** argv) {
  const std::clock_t started = std::clock();
  const int arguments = argc - 1;
  if (arguments < 2) {
    printBanner(stdout);
    printUsage(stdout);
    return 1;
  }

  // -c and -q decide where the banner goes, so the switches before the first
  // name are looked at first. Either of them also frees -d from the rule of
  // exactly three arguments.
  Invocation run;
  bool decoding = false;
  for (int i = 1; i < argc && argv[i][0] == '-' && !isStandardStream(argv[i]); ++i) {
    if (isSwitch(argv[i], 'C')) run.toStdout = true;
    if (isSwitch(argv[i], 'Q')) run.quiet = true;
    decoding |= argv[i][1] == 'd' || argv[i][1] == 'D';
  }
  const bool extended = run.toStdout || run.quiet;
  Console console(run.toStdout ? stderr : stdout, run.quiet, !run.toStdout || isatty(STDERR_FILENO));
  console.banner();

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (run.output || (run.toStdout && run.input)) return console.fail(kTooMany);
    if (run.input) {
      run.output = arg;
      continue;
    }
    if (arg[0] != '-' || isStandardStream(arg)) {
      run.input = arg;
      continue;
    }
    const char letter = arg[1];
    if (letter == 'd' || letter == 'D') {
      if (!extended && arguments != 3) {
        printUsage(stdout);
        return 1;
      }
      run.decode = true;
    } else if (letter == 'm' || letter == 'M') {
      if (arg[2] < '0' || arg[2] > '9') return console.fail("unknown memory switch.");
      run.options.memoryClass = arg[2] - '0';
    } else if (letter == 's' || letter == 'S') {
      if (arg[2] < '0' || arg[2] > '3') return console.fail("unknown speed mode switch.");
      run.options.speedMode = arg[2] - '0';
    } else if ((letter == 't' || letter == 'T') && !decoding && arg[2] >= '1' && arg[2] <= '9' && arg[3] == '\0') {
      // Compression threads. Any other form, and any with -d, stays the
      // unknown switch it always was.
      run.options.threads = arg[2] - '0';
    } else if (!isSwitch(arg, 'C') && !isSwitch(arg, 'Q')) {
      return console.fail("unknown switch.");
    }
  }
  if (!run.input || (!run.toStdout && !run.output)) return console.fail(kTooMany);

  try {
    return execute(run, console, started);
  } catch (const Exception& e) {
    return console.fail(e.what());
  } catch (const std::bad_alloc&) {
    return console.fail(errorMessage(ErrorCode::Memory));
  }
}

}  // namespace marbex
