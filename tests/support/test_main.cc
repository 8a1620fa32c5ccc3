// The main of every test program. It holds the gRPC library up until every test and fixture is
// done, so that gRPC's final clean-up runs here, to its end, before the process exits (the last
// release elsewhere may fall on one of gRPC's own threads, whose clean-up would then race the
// exit).
#include <grpc/grpc.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  grpc_init();
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  grpc_shutdown_blocking();
  return rc;
}
