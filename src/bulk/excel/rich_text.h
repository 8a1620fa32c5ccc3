// The text of a string item (a shared string or a cell's inline string): its <t> elements, plain
// or in runs, without the phonetic readings (<rPh>) that some writers add.
#pragma once

#include <string>
#include <string_view>

namespace ubff::bulk::excel {

class RichText {
 public:
  void Begin() {
    text_.clear();
    in_t_ = false;
    phonetic_ = 0;
  }
  void Start(std::string_view name) {
    if (name == "rPh") ++phonetic_;
    else if (name == "t" && phonetic_ == 0) in_t_ = true;
  }
  void End(std::string_view name) {
    if (name == "rPh" && phonetic_ > 0) --phonetic_;
    else if (name == "t") in_t_ = false;
  }
  void Text(std::string_view s) {
    if (in_t_) text_ += s;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool in_t_ = false;
  int phonetic_ = 0;
};

}  // namespace ubff::bulk::excel
