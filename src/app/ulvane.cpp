// ulvane: the command line for workshops and production lines.
#include "Cli.h"

int main(int argc, char** argv) { return ulvane::cli::Main(argc, argv); }
