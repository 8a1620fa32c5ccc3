// Times are Unix seconds in the HTTP records and Timestamps in the backends' messages; 0 stands
// for an unset Timestamp both ways (reading an unset one gives 0 already).
#pragma once

#include <google/protobuf/timestamp.pb.h>

#include <cstdint>

namespace ubff::shared {

// Sets the Timestamp `field` of `msg` to `seconds`; 0 leaves it unset.
template <class Msg>
void SetSeconds(Msg& msg, google::protobuf::Timestamp* (Msg::*field)(), int64_t seconds) {
  if (seconds != 0) (msg.*field)()->set_seconds(seconds);
}

}  // namespace ubff::shared
