/*
 * Fills the shared string table from its XML part and looks strings up by number. Read runs the
 * parser over the whole part; Handler gathers each <si> in a RichText and appends it when the
 * element closes.
 */
#include "bulk/excel/shared_strings.h"

#include "bulk/excel/rich_text.h"
#include "bulk/excel/xml_stream.h"

namespace ubff::bulk::excel {
namespace {

class Handler : public XmlHandler {
 public:
  explicit Handler(SharedStrings& out) : out_(out) {}
  void Start(std::string_view name, const char**) override {
    if (name == "si") text_.Begin();
    else text_.Start(name);
  }
  void End(std::string_view name) override {
    // An empty item is appended too; skipping it would shift the numbers of the strings after it.
    if (name == "si") out_.Append(text_.text());
    else text_.End(name);
  }
  void Text(std::string_view s) override { text_.Text(s); }

 private:
  SharedStrings& out_;
  RichText text_;
};

}  // namespace

Result<SharedStrings> SharedStrings::Read(const ZipArchive& archive, const std::string& part, InflateBudget& budget) {
  SharedStrings strings;
  if (part.empty()) return strings;
  Handler handler(strings);
  auto stream = XmlStream::Open(archive, part, budget, handler);
  if (!stream) return Fail(stream.error());
  if (auto s = (*stream)->ParseAll(); !s) return Fail(s.error());
  strings.texts_.shrink_to_fit();
  strings.ends_.shrink_to_fit();
  return strings;
}

// "ab", "" and "c" are stored as "abc" with ends 2, 2, 3, so string 1 is empty and string 2 starts
// at 2.
void SharedStrings::Append(std::string_view text) {
  texts_ += text;
  ends_.push_back(texts_.size());
}

// The view points into the shared buffer: a later Append may invalidate it.
std::optional<std::string_view> SharedStrings::At(size_t index) const {
  if (index >= ends_.size()) return std::nullopt;
  const uint64_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(texts_).substr(begin, ends_[index] - begin);
}

}  // namespace ubff::bulk::excel
