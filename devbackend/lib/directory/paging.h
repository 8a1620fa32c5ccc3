// One page of a list answer. Lists are built whole and cut here, so `total` always counts every
// match. Without a paging config, or with a limit of 0, the page runs to the end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "qix/common/request.pb.h"

namespace ubff::devbackend {

template <class T>
std::span<const T> PageOf(const std::vector<T>& items, const qix::common::PagingConfig& paging) {
  const size_t begin = std::min<uint64_t>(paging.offset(), items.size());
  const size_t left = items.size() - begin;
  const size_t count = paging.limit() == 0 ? left : std::min<uint64_t>(paging.limit(), left);
  return std::span<const T>(items).subspan(begin, count);
}

}  // namespace ubff::devbackend
