// The runtime's Asio side, for the few files that do I/O themselves (the HTTP server, the Redis
// connections). Everything else sees only rt/runtime.h.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/strand.hpp>

#include "rt/runtime.h"

namespace ubff::rt {

using Executor = boost::asio::strand<boost::asio::io_context::executor_type>;

boost::asio::io_context& IoContext(Runtime& runtime);
// A strand of its own: what runs on it never runs on two threads at once.
Executor NewStrand(Runtime& runtime);

// Runs `body` as a coroutine on `executor`, counted by the runtime like Spawn; `abandoned` gives it
// up (without one, the runtime's AbandonAll does).
void SpawnOn(Runtime& runtime, const Executor& executor, std::string name, std::function<void(const Fiber&)> body,
             Clock::time_point deadline = Clock::time_point::max(), Abandoned abandoned = {});

}  // namespace ubff::rt
