/*
 * Copies the values of a row map into a protobuf message through reflection, so it works for
 * whatever message type it is given. Map2Struct looks up a field for each key with FindField and
 * passes the value to Set, which picks the setter by what the Cell holds and what the field's type
 * is. Whole numbers go on to SetInteger. When a value does not fit, Set returns false and
 * Map2Struct words the error with KindOf and FieldType.
 */
#include "bulk/excel/map2struct.h"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>

#include <cmath>
#include <limits>

#include "bulk/excel/date_time.h"

namespace ubff::bulk::excel {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The casts to unsigned char are needed because tolower is undefined for negative values, which a
// plain char may hold for non-ASCII bytes.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Among fields that differ from the key in case alone, the first declared wins.
const FieldDescriptor* FindField(const Descriptor& d, std::string_view key) {
  if (const FieldDescriptor* exact = d.FindFieldByName(std::string(key))) return exact;
  for (int i = 0; i < d.field_count(); ++i)
    if (EqualFold(d.field(i)->name(), key)) return d.field(i);
  return nullptr;
}

// The numbers are positions in the Cell variant, so reordering its alternatives would change the
// words in errors. The empty state does not get here, as Set accepts it.
std::string_view KindOf(const Cell& v) {
  switch (v.index()) {
    case 1: return "a text";
    case 2: return "an integer";
    case 3: return "a decimal";
    case 4: return "a boolean";
    default: return "a date-time";
  }
}

std::string FieldType(const FieldDescriptor& f) {
  // Tested first because a map field also counts as a repeated message and would otherwise be
  // named by its entry type.
  if (f.is_map()) return "map";
  std::string type = f.type() == FieldDescriptor::TYPE_ENUM      ? "enum " + f.enum_type()->full_name()
                     : f.type() == FieldDescriptor::TYPE_MESSAGE ? f.message_type()->full_name()
                                                                 : f.type_name();
  return f.is_repeated() ? "repeated " + type : type;
}

template <class T>
bool FitsIn(int64_t v) {
  return v >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
         static_cast<uint64_t>(v) <= static_cast<uint64_t>(std::numeric_limits<T>::max());
}

// Sets an integer-valued field; false when the number does not fit it.
bool SetInteger(Message& m, const Reflection& r, const FieldDescriptor& f, int64_t v) {
  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      if (!FitsIn<int32_t>(v)) return false;
      r.SetInt32(&m, &f, static_cast<int32_t>(v));
      return true;
    case FieldDescriptor::CPPTYPE_INT64:
      r.SetInt64(&m, &f, v);
      return true;
    case FieldDescriptor::CPPTYPE_UINT32:
      if (v < 0 || !FitsIn<uint32_t>(v)) return false;
      r.SetUInt32(&m, &f, static_cast<uint32_t>(v));
      return true;
    case FieldDescriptor::CPPTYPE_UINT64:
      // Without this test the cast would turn -1 into 18446744073709551615.
      if (v < 0) return false;
      r.SetUInt64(&m, &f, static_cast<uint64_t>(v));
      return true;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      // Not refused when large: past 2^53 a double cannot hold each integer, and the nearest one
      // is stored.
      r.SetDouble(&m, &f, static_cast<double>(v));
      return true;
    case FieldDescriptor::CPPTYPE_FLOAT:
      r.SetFloat(&m, &f, static_cast<float>(v));
      return true;
    case FieldDescriptor::CPPTYPE_ENUM:
      if (!FitsIn<int32_t>(v)) return false;
      r.SetEnumValue(&m, &f, static_cast<int>(v));
      return true;
    // Booleans, texts and messages end here, so a number 1 does not set a boolean field.
    default:
      return false;
  }
}

// Sets the field from one value; false when the value does not fit it.
bool Set(Message& m, const Reflection& r, const FieldDescriptor& f, const Cell& value) {
  // Comes before the repeated test, so a blank cell is accepted for a list too. The field is not
  // cleared: a value the record already had stays.
  if (const auto* text = std::get_if<std::string>(&value); text && text->empty()) return true;
  if (std::holds_alternative<std::monostate>(value)) return true;
  // Reflection's singular setters must not be called on a repeated field; that is a fatal usage
  // error in protobuf.
  if (f.is_repeated()) return false;
  if (const auto* text = std::get_if<std::string>(&value)) {
    // Tests type() and not cpp_type(), which is the same for string and bytes fields: a bytes
    // field is refused.
    if (f.type() != FieldDescriptor::TYPE_STRING) return false;
    r.SetString(&m, &f, *text);
    return true;
  }
  if (const auto* t = std::get_if<DateTime>(&value)) {
    if (f.type() != FieldDescriptor::TYPE_STRING) return false;
    r.SetString(&m, &f, Rfc3339(*t));
    return true;
  }
  if (const auto* b = std::get_if<bool>(&value)) {
    if (f.cpp_type() != FieldDescriptor::CPPTYPE_BOOL) return false;
    r.SetBool(&m, &f, *b);
    return true;
  }
  if (const auto* i = std::get_if<int64_t>(&value)) return SetInteger(m, r, f, *i);
  // The one alternative left; one newly added to Cell would throw here unless handled above. For
  // an integer field 3.0 goes on as 3 and 3.5 is refused. The 9.2e18 bound stays below the int64_t
  // maximum, keeping the cast defined, and NaN fails because it does not equal itself.
  const double d = std::get<double>(value);
  if (f.cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE) {
    r.SetDouble(&m, &f, d);
    return true;
  }
  if (f.cpp_type() == FieldDescriptor::CPPTYPE_FLOAT) {
    r.SetFloat(&m, &f, static_cast<float>(d));
    return true;
  }
  // A whole number in a decimal fills an integer field, as a JSON number would.
  return std::trunc(d) == d && std::fabs(d) < 9.2e18 && SetInteger(m, r, f, static_cast<int64_t>(d));
}

}  // namespace

// Stops at the first value that does not fit, with the fields set before it left in the record. If
// two keys match one field, the later nonempty value wins.
Status Map2Struct(const RowMap& row, Message& record) {
  const Descriptor& d = *record.GetDescriptor();
  const Reflection& r = *record.GetReflection();
  for (const auto& [key, value] : row) {
    const FieldDescriptor* f = FindField(d, key);
    if (!f) continue;
    if (!Set(record, r, *f, value))
      return Fail(Error::Plain(fmt::format("cannot decode {} of key {} into field {} of type {}", KindOf(value), key,
                                           f->full_name(), FieldType(*f))));
  }
  return {};
}

}  // namespace ubff::bulk::excel
