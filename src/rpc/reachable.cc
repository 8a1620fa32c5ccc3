/*
 * Checks a connection by blocking on the channel it holds now.
 */
#include "rpc/reachable.h"

namespace ubff::rpc {

bool Reachable(const Connection& connection, std::chrono::system_clock::time_point deadline) {
  return connection.channel()->WaitForConnected(deadline);
}

}  // namespace ubff::rpc
