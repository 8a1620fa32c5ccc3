/*
 * Turns a one-based page request into the offset and limit that backends take.
 */
#include "app/common_types.h"

#include "base/error_codes.h"

namespace ubff::app {

Result<qix::common::PagingConfig> ToPagingConfig(const std::optional<Paging>& paging) {
  uint64_t number = paging ? paging->page_number : 0;
  uint64_t size = paging ? paging->page_size : 0;
  if (number == 0) number = 1;
  if (size == 0) size = 20;
  uint64_t offset = 0;
  // The number is at least 1 here, so the subtraction cannot wrap; page 3 of size 20 gives offset
  // 40.
  if (__builtin_mul_overflow(size, number - 1, &offset)) return Fail(errs::ParamsWrong);
  qix::common::PagingConfig config;
  config.set_offset(offset);
  config.set_limit(size);
  return config;
}

}  // namespace ubff::app
