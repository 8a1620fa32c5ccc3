// The frame of a server program's main, shared by user-api and the stand-in backends.
#pragma once

#include <csignal>

namespace ubff::rpc {

// Blocks SIGTERM and SIGINT before any thread exists (gRPC starts its own), so that `serve`
// alone takes them with sigwait on `signals`; holds the gRPC library up around `serve`, so that
// its final clean-up runs here, to its end, once every channel and server is gone (not on one of
// its own threads while the process exits). Returns what `serve` returns.
int RunServerMain(int argc, char** argv, int (*serve)(int argc, char** argv, const sigset_t& signals));

}  // namespace ubff::rpc
