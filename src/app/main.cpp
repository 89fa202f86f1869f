/*
 * Program entry point: hands the arguments over and returns the exit status.
 */
#include "app/cli.h"

int main(int argc, char** argv) { return marbex::runCommandLine(argc, argv); }
