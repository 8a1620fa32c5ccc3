// HTTP records shared by many route groups: the page request of list routes and the error of
// one item inside a batch answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/result.h"
#include "http/record.h"
#include "qix/common/request.pb.h"

namespace ubff::app {

struct Paging {
  uint64_t page_number = 0;
  uint64_t page_size = 0;
};
constexpr auto Fields(const Paging*) {
  return std::tuple{rec::Json("page_number", &Paging::page_number).Optional().OmitEmpty(),
                    rec::Json("page_size", &Paging::page_size).Optional().OmitEmpty()};
}

// Every list route pages the same way: no record or 0 means page 1 of 20. A page whose offset
// does not fit 64 bits is ParamsWrong (30001) rather than a wrapped, early page.
Result<qix::common::PagingConfig> ToPagingConfig(const std::optional<Paging>& paging);

// A backend's per-item error, carried unchanged.
struct ErrorDetail {
  int32_t code = 0;
  std::string detail;
  std::string friendly_message;
};
constexpr auto Fields(const ErrorDetail*) {
  return std::tuple{rec::Json("code", &ErrorDetail::code).OmitEmpty(),
                    rec::Json("detail", &ErrorDetail::detail).OmitEmpty(),
                    rec::Json("friendly_message", &ErrorDetail::friendly_message).OmitEmpty()};
}

}  // namespace ubff::app
