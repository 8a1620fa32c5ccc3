// Whether a backend connection can reach its backend now: its channel connected, or connecting
// within a bound.
#pragma once

#include <chrono>

#include "rpc/connection.h"

namespace ubff::rpc {

// Asks the channel to connect when it is idle and waits until it is connected, at most until
// `deadline`. Blocks the calling thread: for a compute or plain thread, never an I/O thread.
bool Reachable(const Connection& connection, std::chrono::system_clock::time_point deadline);

}  // namespace ubff::rpc
