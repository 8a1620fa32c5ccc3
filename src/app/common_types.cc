#include "app/common_types.h"

#include <limits>

namespace ubff::app {

qix::common::PagingConfig ToPagingConfig(const std::optional<Paging>& paging) {
  uint64_t number = paging ? paging->page_number : 0;
  uint64_t size = paging ? paging->page_size : 0;
  if (number == 0) number = 1;
  if (size == 0) size = 20;
  // An absurd page number must not wrap around to an early page.
  uint64_t offset = 0;
  if (__builtin_mul_overflow(size, number - 1, &offset)) offset = std::numeric_limits<uint64_t>::max();
  qix::common::PagingConfig config;
  config.set_offset(offset);
  config.set_limit(size);
  return config;
}

}  // namespace ubff::app
