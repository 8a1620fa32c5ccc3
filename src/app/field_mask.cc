/*
 * Writes named values into a protobuf message through its descriptor and reflection, and reports
 * which fields were written. UpdateFields2FieldMask filters the updates, Store picks the setter by
 * the field's C++ type, and Number converts between numeric kinds; a value of the wrong kind ends
 * in Mismatch. Updates are applied one by one, so an exception leaves the earlier ones in the
 * target.
 */
#include "app/field_mask.h"

#include <google/protobuf/descriptor.h>

#include <stdexcept>

namespace ubff::app {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// For a bool, false counts as zero; a message never does, not even a null pointer.
bool IsZero(const FieldValue& v) {
  return std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) return x.empty();
        else if constexpr (std::is_same_v<T, std::shared_ptr<const Message>>) return false;
        else return x == T{};
      },
      v);
}

[[noreturn]] void Mismatch(const FieldDescriptor* f) {
  throw std::logic_error("field mask: the value does not fit field " + f->name());
}

// Takes any numeric alternative for a numeric field, but bool is arithmetic in C++ too and has to
// be excluded by name, or true would be stored as 1.
template <class T>
T Number(const FieldValue& v, const FieldDescriptor* f) {
  return std::visit(
      [f](const auto& x) -> T {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_arithmetic_v<X> && !std::is_same_v<X, bool>) return static_cast<T>(x);
        else Mismatch(f);
      },
      v);
}

void Store(Message& target, const FieldDescriptor* f, const FieldValue& v) {
  const auto* refl = target.GetReflection();
  // The setters below are for singular fields only, so a repeated field is refused before any of
  // them is reached.
  if (f->is_repeated()) Mismatch(f);
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      const auto* m = std::get_if<std::shared_ptr<const Message>>(&v);
      // CopyFrom needs both messages to be of the same type; descriptors are compared by address,
      // which also rejects a like-named type from another pool.
      if (!m || !*m || (*m)->GetDescriptor() != f->message_type()) Mismatch(f);
      refl->MutableMessage(&target, f)->CopyFrom(**m);
      return;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      const auto* s = std::get_if<std::string>(&v);
      if (!s) Mismatch(f);
      refl->SetString(&target, f, *s);
      return;
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      const auto* b = std::get_if<bool>(&v);
      if (!b) Mismatch(f);
      refl->SetBool(&target, f, *b);
      return;
    }
    case FieldDescriptor::CPPTYPE_ENUM:
      // FieldValue has no enum alternative, so an enum arrives as its number.
      refl->SetEnumValue(&target, f, Number<int>(v, f));
      return;
    case FieldDescriptor::CPPTYPE_INT32:
      refl->SetInt32(&target, f, Number<int32_t>(v, f));
      return;
    case FieldDescriptor::CPPTYPE_INT64:
      refl->SetInt64(&target, f, Number<int64_t>(v, f));
      return;
    case FieldDescriptor::CPPTYPE_UINT32:
      refl->SetUInt32(&target, f, Number<uint32_t>(v, f));
      return;
    case FieldDescriptor::CPPTYPE_UINT64:
      refl->SetUInt64(&target, f, Number<uint64_t>(v, f));
      return;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      refl->SetDouble(&target, f, Number<double>(v, f));
      return;
    case FieldDescriptor::CPPTYPE_FLOAT:
      refl->SetFloat(&target, f, Number<float>(v, f));
      return;
  }
  Mismatch(f);
}

}  // namespace

std::vector<std::string> UpdateFields2FieldMask(const FieldUpdates& updates, Message& target,
                                                const std::set<std::string_view>& skip_zero) {
  std::vector<std::string> paths;
  for (const auto& [name, value] : updates) {
    // Only an absent value is dropped here; a present zero goes on, which is how a field gets
    // cleared.
    if (!value) continue;
    const FieldDescriptor* f = target.GetDescriptor()->FindFieldByName(name);
    if (!f) continue;
    // With "title" in skip_zero, an empty title is neither stored nor listed, while an empty text
    // for a name outside the set is both.
    if (!std::holds_alternative<std::shared_ptr<const Message>>(*value) && IsZero(*value) && skip_zero.contains(name))
      continue;
    Store(target, f, *value);
    // Listed only after Store has succeeded. A name given twice is stored twice, the last value
    // staying, and appears twice in the result.
    paths.push_back(name);
  }
  return paths;
}

}  // namespace ubff::app
