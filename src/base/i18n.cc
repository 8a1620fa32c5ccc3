#include "base/i18n.h"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/accept_language.h"
#include "base/locale_bundle.h"
#include "base/locale_loader.h"
#include "base/text_template.h"

namespace ubff::i18n {
namespace {

// Accept-Language value -> index of the matched language. Every error answer resolves several
// texts, so each distinct value is parsed and matched once. The values come from clients, so the
// map is bounded: when full it starts over.
class LanguageCache {
 public:
  std::size_t Get(std::string_view accept_language, const LocaleBundle& bundle) {
    {
      std::shared_lock lock(mu_);
      if (const auto it = map_.find(accept_language); it != map_.end()) return it->second;
    }
    const std::size_t language = bundle.Match(ParseAcceptLanguage(accept_language));
    std::unique_lock lock(mu_);
    if (map_.size() >= kMaxEntries) map_.clear();
    map_.emplace(accept_language, language);
    return language;
  }

  void Clear() {
    std::unique_lock lock(mu_);
    map_.clear();
  }

 private:
  static constexpr std::size_t kMaxEntries = 1024;
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::shared_mutex mu_;
  std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> map_;
};

// Process-wide. Until Init runs the bundle knows English only and holds no message, so every
// text reads as its plain text.
struct State {
  LocaleBundle bundle;
  std::size_t default_language = 0;  // the default localizer's match
  LanguageCache languages;
};

State& state() {
  static State s;
  return s;
}

// The language one resolution uses, and the Accept-Language value it came from (handed on to
// texts implemented elsewhere).
struct Resolution {
  std::size_t language;
  std::string_view accept_language;
};

// Our texts: the language is matched once per resolution, then shared by every part.
class Resolvable : public Text {
 public:
  std::string Localized(std::string_view accept_language) const final {
    auto& s = state();
    const std::size_t language =
        accept_language.empty() ? s.default_language : s.languages.Get(accept_language, s.bundle);
    return In({language, accept_language});
  }
  virtual std::string In(const Resolution& resolution) const = 0;
};

std::string Resolve(const Text& text, const Resolution& resolution) {
  if (const auto* ours = dynamic_cast<const Resolvable*>(&text)) return ours->In(resolution);
  return text.Localized(resolution.accept_language);
}

std::string Resolve(const TextPtr& text, const Resolution& resolution) {
  return text ? Resolve(*text, resolution) : std::string();
}

bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

class MessageText final : public Resolvable {
 public:
  MessageText(std::string id, MessageOptions options) : id_(std::move(id)), options_(std::move(options)) {}

  std::string String() const override {
    if (!options_.default_text.empty()) return options_.default_text;
    if (!id_.empty() && IsAsciiUpper(id_.front())) return CamelCase2Sentence(id_);
    return id_;
  }

  // A language without the message, a missing plural form or a failed execution all give the
  // plain text, never another language's translation.
  std::string In(const Resolution& resolution) const override {
    const std::string* tmpl = state().bundle.Find(resolution.language, id_, options_.plural_count);
    if (!tmpl) return String();
    auto text = ExecuteTemplate(*tmpl, [&](std::string_view name) -> std::optional<std::string> {
      if (const auto it = options_.template_data.find(std::string(name)); it != options_.template_data.end()) {
        return Format(it->second, resolution);
      }
      if (name == "PluralCount" && options_.plural_count) return fmt::format("{}", *options_.plural_count);
      return std::nullopt;
    });
    return text ? std::move(*text) : String();
  }

 private:
  static std::string Format(const TemplateValue& value, const Resolution& resolution) {
    return std::visit(
        [&](const auto& v) -> std::string {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) {
            return v;
          } else if constexpr (std::is_same_v<V, TextPtr>) {
            return Resolve(v, resolution);
          } else {
            return fmt::format("{}", v);
          }
        },
        value);
  }

  std::string id_;
  MessageOptions options_;
};

class CombinedText final : public Resolvable {
 public:
  explicit CombinedText(std::vector<Part> parts) : parts_(std::move(parts)) {}

  std::string String() const override {
    std::string out;
    for (const auto& part : parts_) {
      if (const auto* text = std::get_if<TextPtr>(&part)) {
        if (*text) out += (*text)->String();
      } else {
        out += std::get<std::string>(part);
      }
    }
    return out;
  }

  std::string In(const Resolution& resolution) const override {
    std::string out;
    for (const auto& part : parts_) {
      if (const auto* text = std::get_if<TextPtr>(&part)) {
        out += Resolve(*text, resolution);
      } else {
        out += std::get<std::string>(part);
      }
    }
    return out;
  }

 private:
  std::vector<Part> parts_;
};

}  // namespace

TextPtr Message(std::string id, MessageOptions options) {
  return std::make_shared<const MessageText>(std::move(id), std::move(options));
}

TextPtr Combined(std::vector<Part> parts) { return std::make_shared<const CombinedText>(std::move(parts)); }

TextPtr New(std::string text) {
  MessageOptions options{.default_text = text};
  return Message(std::move(text), std::move(options));
}

std::string CamelCase2Sentence(std::string_view id) {
  std::string out;
  out.reserve(id.size() + id.size() / 4);
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (IsAsciiUpper(c)) {
      if (i != 0) out += ' ';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

void Init(const std::filesystem::path& languages_dir) {
  auto& s = state();
  s.bundle = LoadLocales(languages_dir);
  s.default_language = 0;
  s.languages.Clear();
}

void SetDefaultLanguages(std::string_view accept_language) {
  auto& s = state();
  s.default_language = s.bundle.Match(ParseAcceptLanguage(accept_language));
}

std::vector<std::string> Languages() { return state().bundle.Languages(); }

}  // namespace ubff::i18n
