#include "bulk/excel/date_styles.h"

#include <charconv>
#include <map>

#include "bulk/excel/xml_stream.h"

namespace ubff::bulk::excel {
namespace {

// Built-in formats that show dates or times: 14-22 and 45-47, and the East Asian ones, 27-36 and
// 50-58.
bool IsBuiltinDate(int id) { return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 58); }

int ToInt(std::string_view s) {
  int v = -1;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

class Handler : public XmlHandler {
 public:
  void Start(std::string_view name, const char** attrs) override {
    if (name == "numFmt") {
      custom_[ToInt(Attr(attrs, "numFmtId").value_or(""))] = std::string(Attr(attrs, "formatCode").value_or(""));
    } else if (name == "cellXfs") {
      in_cell_xfs_ = true;
    } else if (name == "xf" && in_cell_xfs_) {
      format_ids.push_back(ToInt(Attr(attrs, "numFmtId").value_or("0")));
    }
  }
  void End(std::string_view name) override {
    if (name == "cellXfs") in_cell_xfs_ = false;
  }
  void Text(std::string_view) override {}

  bool IsDate(int id) const {
    const auto c = custom_.find(id);
    return c != custom_.end() ? IsDateFormatCode(c->second) : IsBuiltinDate(id);
  }

  std::vector<int> format_ids;

 private:
  std::map<int, std::string> custom_;
  bool in_cell_xfs_ = false;
};

}  // namespace

bool IsDateFormatCode(std::string_view code) {
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    switch (c) {
      case '"': {  // literal text
        const size_t close = code.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
        break;
      }
      case '\\':  // an escaped character
      case '_':   // a space as wide as the next character
      case '*':   // the next character repeated
        ++i;
        break;
      case '[': {  // a colour, condition or locale, or an elapsed time such as [h]
        const size_t close = code.find(']', i + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view inner = code.substr(i + 1, close - i - 1);
        if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos) return true;
        i = close;
        break;
      }
      case ';':  // the other sections format other numbers the same way
        return false;
      default:
        if (std::string_view("dmyhs").find(static_cast<char>(c | 0x20)) != std::string_view::npos) return true;
    }
  }
  return false;
}

Result<DateStyles> DateStyles::Read(const ZipArchive& archive, const std::string& part, InflateBudget& budget) {
  DateStyles styles;
  if (part.empty()) return styles;
  Handler handler;
  auto stream = XmlStream::Open(archive, part, budget, handler);
  if (!stream) return Fail(stream.error());
  if (auto s = (*stream)->ParseAll(); !s) return Fail(s.error());
  for (const int id : handler.format_ids) styles.date_.push_back(handler.IsDate(id));
  return styles;
}

}  // namespace ubff::bulk::excel
