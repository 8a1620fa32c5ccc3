/*
 * Keeps headers as a flat list searched linearly, with names matched by folding ASCII letters
 * only. Replacing a name removes its old fields and appends the new ones, so a replaced field
 * moves to the end.
 */
#include "http/message.h"

#include <unordered_set>

namespace ubff::http {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Header names are ASCII tokens: compared without the locale machinery.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

}  // namespace

// The view points into the stored field, so it must not outlive a change to the headers. An absent
// name and an empty value look alike here; Has tells them apart.
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& f : fields_)
    if (SameName(f.name, name)) return f.value;
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& f : fields_)
    if (SameName(f.name, name)) return true;
  return false;
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_)
    if (SameName(f.name, name)) out.push_back(f.value);
  return out;
}

void Headers::Set(std::string name, std::string value) {
  // Must come first, as the next line moves the name away.
  Remove(name);
  fields_.push_back({std::move(name), std::move(value)});
}

// Repeated names in `other` all survive: A:1, B:2 merged with b:3, b:4 gives A:1, b:3, b:4.
void Headers::Merge(const Headers& other) {
  if (other.fields_.empty()) return;
  if (fields_.empty()) {  // the common case: nothing to replace
    fields_ = other.fields_;
    return;
  }
  auto lower = [](std::string_view n) {
    std::string out(n);
    for (char& c : out) c = LowerAscii(c);
    return out;
  };
  // Collecting the folded names once makes each check below a single lookup instead of a scan of
  // `other`.
  std::unordered_set<std::string> names;
  for (const auto& f : other.fields_) names.insert(lower(f.name));
  std::erase_if(fields_, [&](const HeaderField& f) { return names.contains(lower(f.name)); });
  fields_.insert(fields_.end(), other.fields_.begin(), other.fields_.end());
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const HeaderField& f) { return SameName(f.name, name); });
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A letter is raised only at the start or right after a dash; "x-REQUEST-id" becomes
    // "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

}  // namespace ubff::http
