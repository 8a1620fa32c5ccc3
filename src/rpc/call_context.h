// What a backend call needs of the work it is made for, whatever started that work (a request, a
// background task): the fiber it suspends, with the deadline and abandonment it honours and the
// trace it carries on and logs its failure with, and the metadata it carries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "rt/fiber.h"

namespace ubff::rpc {

struct CallContext {
  rt::Fiber fiber;
  // Outgoing metadata of every call (lower-case keys).
  std::vector<std::pair<std::string, std::string>> metadata;
};

}  // namespace ubff::rpc
