// Record times: whole seconds, as the system reads and writes them.
#pragma once

#include <google/protobuf/timestamp.pb.h>

#include <ctime>

namespace ubff::devbackend {

inline google::protobuf::Timestamp Now() {
  google::protobuf::Timestamp t;
  t.set_seconds(std::time(nullptr));
  return t;
}

}  // namespace ubff::devbackend
