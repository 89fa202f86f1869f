#pragma once

#include <cstdio>

namespace marbex {

// The command-line program: banner, switches, file checks, one compression or
// decompression, the console lines. Returns the process exit status.
int runCommandLine(int argc, char** argv);

void printBanner(std::FILE* f);
void printUsage(std::FILE* f);

}  // namespace marbex
