// Starting the real servers tests run against (redis-server, etcd) as child processes.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ubff::testsupport {

// Starts `args` (the program first) with its output appended to `log` and nothing on its
// input. It is killed when the calling thread dies, so that a crashed test program leaves no
// server behind: call it from the main thread. Throws std::runtime_error when it cannot fork.
pid_t StartServerProcess(std::vector<std::string> args, const std::filesystem::path& log);

// The loopback address at `port` (0: one the kernel picks when it is bound).
sockaddr_in Loopback(int port);

// A loopback TCP port, free a moment ago, for a server a test starts; it is picked at random
// outside the range the kernel takes outgoing connections' ports from.
int FreePort();

// The end of a server's log, for error texts.
std::string LogTail(const std::filesystem::path& log);

}  // namespace ubff::testsupport
