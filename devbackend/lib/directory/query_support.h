// What the user and group queries share: membership tests, orderings, and the tally of the
// filter fields a query sets and a record matches.
#pragma once

#include <google/protobuf/repeated_field.h>

#include <algorithm>
#include <vector>

#include "qix/svc/user/common.pb.h"

namespace ubff::devbackend {

template <class List, class T>
bool Has(const List& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// -1, 0 or 1 as `a` sorts before, with or after `b`.
template <class T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Counts the filter fields that are set and those the record matches.
class FilterTally {
 public:
  template <class Matches>
  void Check(bool is_set, Matches&& matches) {
    if (!is_set) return;
    ++set_;
    if (matches()) ++matched_;
  }
  // No field set passes everything; Or needs one match, And (the default) all of them.
  bool Passes(qix::svc::user::AndOr and_or) const {
    if (set_ == 0) return true;
    return and_or == qix::svc::user::Or ? matched_ > 0 : matched_ == set_;
  }

 private:
  int set_ = 0;
  int matched_ = 0;
};

// Sorts records stably by a list of orderings, each ascending or descending; `compare` gives
// -1, 0 or 1 for two records and one ordering field.
template <class Record, class OrderBy, class Compare>
void SortByOrders(std::vector<const Record*>& records, const google::protobuf::RepeatedPtrField<OrderBy>& orders,
                  Compare compare) {
  if (orders.empty()) return;
  std::stable_sort(records.begin(), records.end(), [&](const Record* a, const Record* b) {
    for (const auto& order : orders) {
      const int c = compare(*a, *b, order.field());
      if (c != 0) return order.desc() ? c > 0 : c < 0;
    }
    return false;
  });
}

}  // namespace ubff::devbackend
