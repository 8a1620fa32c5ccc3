// Localisable texts: an identifier resolved when used, in the language of the request
// (its Accept-Language value) or, without one, the process's configured language.
// Thread safety: texts are loaded by Init before serving and only read afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ubff::i18n {

class Text {
 public:
  virtual ~Text() = default;
  // Resolves the text for an Accept-Language value; an empty value uses the default localizer.
  virtual std::string Localized(std::string_view accept_language) const = 0;
  // The text without translation.
  virtual std::string String() const = 0;
};
using TextPtr = std::shared_ptr<const Text>;

// A template value: plain text, a number, or a text resolved in the same language.
using TemplateValue = std::variant<std::string, int64_t, double, TextPtr>;

struct MessageOptions {
  std::string default_text;
  std::map<std::string, TemplateValue> template_data;
  std::optional<double> plural_count;
};

// One message by identifier.
TextPtr Message(std::string id, MessageOptions options = {});

// A part of a combined text: a localisable text, or a plain value shown as it is.
using Part = std::variant<TextPtr, std::string>;
// Parts resolved one by one and joined without separator.
TextPtr Combined(std::vector<Part> parts);

// A literal: its identifier and default text are the text itself.
TextPtr New(std::string text);

// "ServerInternalError" -> "server internal error".
std::string CamelCase2Sentence(std::string_view id);

// Builds the bundle: the framework's embedded set, then the files under `languages_dir` (when
// it exists; at start the absolute working directory joined with "languages"), then the
// system's own set so that its texts win. Throws std::runtime_error on a broken framework set;
// broken directory files are logged and skipped. Each call rebuilds the bundle from scratch and
// resets the default localizer to English, so tests may call it again with another directory;
// it must not run while texts are being resolved.
void Init(const std::filesystem::path& languages_dir);

// Replaces the default localizer by one for the languages of an Accept-Language value (at start:
// the configured `Language`). Runs after Init and before serving.
void SetDefaultLanguages(std::string_view accept_language);

// The bundle's languages, in the order they were added.
std::vector<std::string> Languages();

}  // namespace ubff::i18n
