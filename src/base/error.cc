/*
 * Implements an error value that is one of three kinds: coded, backend status or plain text, where
 * a plain error may wrap a cause. The factories choose the kind, and the accessors for codes and
 * statuses throw std::logic_error when asked of another kind. Text and Verbose work on all three.
 */
#include "base/error.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "base/error_codes.h"

namespace ubff {
namespace {

// The fixed message, else the code's table text (empty for a code not in the table).
std::string MessageOf(ErrorCode code, const std::string& message, std::string_view lang) {
  // A fixed message wins over the table and is the same in every language.
  if (!message.empty()) return message;
  const auto text = ErrorCodeText(code);
  return text ? text->Localized(lang) : std::string();
}

}  // namespace

Error Error::Code(ErrorCode code, std::string message) { return Error(Coded{code, std::move(message), nullptr}); }

Error Error::Backend(BackendStatus status) { return Error(std::move(status)); }

Error Error::Plain(std::string text) { return Error(Plain_{std::move(text), nullptr}); }

Error Error::Wrap(std::string_view context, Error cause) {
  // The text is built before the cause is moved away, and the order must stay so. Wrapping "no
  // file" with context "load" gives "load: no file".
  std::string text = fmt::format("{}: {}", context, cause.Text());
  return Error(Plain_{std::move(text), std::make_shared<const Error>(std::move(cause))});
}

// Asking a backend or plain error for a code (or the reverse) is a programming error.
ErrorCode Error::GetErrCode() const {
  if (const auto* c = std::get_if<Coded>(&v_)) return c->code;
  throw std::logic_error("GetErrCode on an error without code");
}

std::string Error::GetMessage(std::string_view lang) const {
  const auto* c = std::get_if<Coded>(&v_);
  if (!c) throw std::logic_error("GetMessage on an error without code");
  std::string out = MessageOf(c->code, c->message, lang);
  if (c->detail) {
    out += ". ";
    out += c->detail->Localized(lang);
  }
  return out;
}

Error Error::WithDetail(std::vector<i18n::Part> parts) const {
  const auto* c = std::get_if<Coded>(&v_);
  if (!c) throw std::logic_error("WithDetail on an error without code");
  // Makes a new error and leaves this one unchanged; a detail set earlier is replaced, not
  // extended.
  return Error(Coded{c->code, c->message, i18n::Combined(std::move(parts))});
}

bool Error::Is(const Error& other) const {
  // Wrappers are looked through on this side only, so other must itself be coded. Details are not
  // compared: an error still matches after WithDetail.
  const auto* a = std::get_if<Coded>(&Cause().v_);
  const auto* b = std::get_if<Coded>(&other.v_);
  return a && b && a->code == b->code && a->message == b->message;
}

// Does not look through wrappers; for a wrapped backend error, call Cause() first.
const BackendStatus& Error::status() const {
  if (const auto* s = std::get_if<BackendStatus>(&v_)) return *s;
  throw std::logic_error("status() on an error that is not a backend error");
}

// Follows the wrappers to the innermost error, or returns this error when it wraps nothing. The
// reference points into this error's own chain, so it must not outlive it.
const Error& Error::Cause() const {
  const Error* e = this;
  while (const auto* p = std::get_if<Plain_>(&e->v_)) {
    if (!p->cause) break;
    e = p->cause.get();
  }
  return *e;
}

std::string Error::Text() const {
  if (IsCode()) return GetMessage("");
  if (const auto* s = std::get_if<BackendStatus>(&v_)) {
    std::string_view name = BackendCodeName(s->code);
    // A code without a name is shown by number, as in "code = Code(17)".
    return name.empty() ? fmt::format("rpc error: code = Code({}) desc = {}", static_cast<int>(s->code), s->message)
                        : fmt::format("rpc error: code = {} desc = {}", name, s->message);
  }
  return std::get<Plain_>(v_).text;
}

// A wrapping error's text already holds its cause's text; a backend error shows what it received.
std::string Error::Verbose() const {
  // Only a coded error has separate fields to show.
  const auto* c = std::get_if<Coded>(&v_);
  if (!c) return Text();
  return fmt::format("code: {}, message: {}, detail: {}", c->code, MessageOf(c->code, c->message, ""),
                     c->detail ? c->detail->Localized("") : "");
}

}  // namespace ubff
