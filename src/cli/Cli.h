// ulvane: the command line front end over the engine.
#pragma once

namespace ulvane::cli {

int Main(int argc, char** argv);

}  // namespace ulvane::cli
