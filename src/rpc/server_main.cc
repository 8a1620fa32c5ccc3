/*
 * Wraps a server's run in signal and gRPC set-up; threads inherit the signal mask of their
 * creator, hence blocking comes before grpc_init.
 */
#include "rpc/server_main.h"

#include <grpc/grpc.h>
#include <pthread.h>

namespace ubff::rpc {

int RunServerMain(int argc, char** argv, int (*serve)(int argc, char** argv, const sigset_t& signals)) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  grpc_init();
  const int rc = serve(argc, argv, signals);
  grpc_shutdown_blocking();
  return rc;
}

}  // namespace ubff::rpc
