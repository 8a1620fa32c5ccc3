// The identity headers the gateway sets for a caller, as a record's fields read them: the
// operator's id, the caller kind and the application key, each optional.
#pragma once

#include <tuple>

#include "http/record.h"

namespace ubff::shared {

// The operator's id (X-Wuvo-User-Id) into R::oper_id.
template <class R>
constexpr auto OperatorHeader() {
  return rec::Header("X-Wuvo-User-Id", &R::oper_id).Optional();
}

// The operator's id, the caller kind and the application key, into R::oper_id, R::req_from and
// R::app_key.
template <class R>
constexpr auto CallerHeaders() {
  return std::tuple{OperatorHeader<R>(), rec::Header("X-Wuvo-Req-From", &R::req_from).Optional(),
                    rec::Header("X-Wuvo-App-Key", &R::app_key).Optional()};
}

}  // namespace ubff::shared
