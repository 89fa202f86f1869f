#pragma once

namespace marbex {

// The command-line program: banner, switches, file checks, one compression or
// decompression, the console lines. Returns the process exit status.
int runCommandLine(int argc, char** argv);

void printBanner();
void printUsage();

}  // namespace marbex
