// Filling a backend record from a row map, by the record's protobuf field names.
#pragma once

#include <google/protobuf/message.h>

#include "base/result.h"
#include "bulk/excel/row_map.h"

namespace ubff::bulk::excel {

// Each key fills the field of that name (an exact match first, else one that differs only in
// letter case); keys without a field are ignored. A text fills a text field, a position (or
// another number) a number or enum field, a boolean a boolean field, a date-time a text field
// with its RFC 3339 text. An empty text leaves any field at its zero value. Anything else (a
// text for a number, a value for a list or a nested record) is a decoding error naming the key.
Status Map2Struct(const RowMap& row, google::protobuf::Message& record);

}  // namespace ubff::bulk::excel
