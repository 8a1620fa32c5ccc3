// The main of every test program. It leaves by quick_exit, without static destructors: gRPC's
// own threads may still be winding down at exit, and tearing the library down under them aborts
// now and then although every test passed. Fixtures that own processes clean up at quick_exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::quick_exit(rc);
}
