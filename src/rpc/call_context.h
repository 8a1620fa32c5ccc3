// What a backend call needs of the work it is made for, whatever started that work (a request, a
// background task): the fiber it suspends, with the deadline and abandonment it honours, the ids
// its failure is logged with, and the metadata it carries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "rt/fiber.h"

namespace ubff::rpc {

struct CallContext {
  rt::Fiber fiber;
  std::string trace_id;
  std::string span_id;
  // Outgoing metadata of every call (lower-case keys).
  std::vector<std::pair<std::string, std::string>> metadata;
};

}  // namespace ubff::rpc
