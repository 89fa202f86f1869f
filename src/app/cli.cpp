#include "app/cli.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>

#include "marbex/marbex.hpp"

namespace marbex {
namespace {

// The console lines of a run: the start line, then a progress line every
// 65536 symbols, each overwriting the last.
void printStart(bool decode) {
  std::fputs(decode ? "decoding..." : "encoding...\r", stdout);
  std::fflush(stdout);
}

// Compressed size per input byte; an empty input shows 0 rather than a
// division by zero.
double ratio(uint64_t compressed, uint64_t read) {
  return read ? static_cast<double>(compressed) / static_cast<double>(read) : 0.0;
}

void printProgress(bool decode, uint64_t in, uint64_t out) {
  if (decode) {
    std::printf("\rdecoding... bytes in %" PRIu64 " out %" PRIu64 "\r", in, out);
  } else {
    std::printf("encoding... bytes in %" PRIu64 " out %" PRIu64 " ratio %f bpb %f\r", in, out, ratio(out, in),
                8 * ratio(out, in));
  }
  std::fflush(stdout);
}

void printClearingLine() { std::printf("\r%79s", ""); }

int fail(const char* message) {
  std::puts(message);
  return 1;
}

// True when both paths name the same existing file (also through a link).
bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool canOpen(const char* path, const char* mode) {
  std::FILE* f = std::fopen(path, mode);
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace

void printBanner() {
  std::printf("Marbex-Kevo v%d.%d.%d.%d\n", 1, 65, 1, 0);
  std::printf("Tuned version of\n");
  std::printf("Marbex v%d.%d\n", 1, 65);
  std::printf("Tuned for the public text-compression benchmark.\n\n");
}

void printUsage() {
  std::fputs("Marbex is a file (de-)compressor based on the", stdout);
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
  for (const char* line : kLines) std::fputs(line, stdout);
}

int runCommandLine(int argc, char** argv) {
  const std::clock_t started = std::clock();
  printBanner();
  Options options;  // speed mode 3, memory class 0
  const int arguments = argc - 1;
  if (arguments < 2) {
    printUsage();
    return 1;
  }

  bool decode = false;
  const char* inputPath = nullptr;
  const char* outputPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (outputPath) return fail("not enough or too many arguments.");
    if (inputPath) {
      outputPath = arg;
      continue;
    }
    if (arg[0] != '-') {
      inputPath = arg;
      continue;
    }
    const char letter = arg[1];
    if (letter == 'd' || letter == 'D') {
      if (arguments != 3) {
        printUsage();
        return 1;
      }
      decode = true;
    } else if (letter == 'm' || letter == 'M') {
      if (arg[2] < '0' || arg[2] > '9') return fail("unknown memory switch.");
      options.memoryClass = arg[2] - '0';
    } else if (letter == 's' || letter == 'S') {
      if (arg[2] < '0' || arg[2] > '3') return fail("unknown speed mode switch.");
      options.speedMode = arg[2] - '0';
    } else {
      return fail("unknown switch.");
    }
  }
  if (!outputPath) return fail("not enough or too many arguments.");

  // The front end checks the files itself before the library codes them:
  // compressFile allocates the model before it opens anything, while these
  // messages must come first and the output must exist, empty, before any
  // coding starts.
  if (!canOpen(inputPath, "rb")) return fail("file input error.");
  // Opening the output truncates it: never when it is the input itself.
  if (sameFile(inputPath, outputPath)) return fail("file output error.");
  if (!canOpen(outputPath, "wb")) return fail("file output error.");

  options.onStart = [decode] { printStart(decode); };
  options.onProgress = [decode](uint64_t in, uint64_t out) { printProgress(decode, in, out); };
  // A damaged stream still gets its summary before the damage line.
  options.acceptDamaged = true;
  int status = 0;
  try {
    if (decode) {
      const Result r = decompressFile(inputPath, outputPath, options);
      printClearingLine();
      std::printf("\r%" PRIu64 " Bytes decoded to %" PRIu64 " Bytes\n", r.inputBytes, r.outputBytes);
      if (r.damaged) {
        std::printf("Decoded file seems to be damaged!\n");
        status = 1;
      }
    } else {
      const Result r = compressFile(inputPath, outputPath, options);
      printClearingLine();
      const double q = ratio(r.outputBytes, r.inputBytes);
      std::printf("\r%" PRIu64 " Bytes encoded to %" PRIu64 " Bytes\nRatio: %f = %f bpb\n", r.inputBytes, r.outputBytes,
                  q, 8 * q);
    }
  } catch (const Exception& e) {
    std::fflush(stdout);
    return fail(e.what());
  }
  std::printf("Time : %.3f sec\n", static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC);
  std::fflush(stdout);
  return status;
}

}  // namespace marbex
