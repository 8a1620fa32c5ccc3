// Errors are values: the system's own coded errors, backend errors as their transport reported them,
// and plain text errors that may wrap a cause.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/backend_status.h"
#include "base/i18n.h"

namespace ubff {

using ErrorCode = int32_t;

class Error {
 public:
  // A coded error of the system; its text comes from the code table unless `message` is set.
  static Error Code(ErrorCode code, std::string message = {});
  // A backend error: the status as received.
  static Error Backend(BackendStatus status);
  // A plain text error.
  static Error Plain(std::string text);
  // A plain error whose text is `context` + ": " + the cause's text, wrapping the cause.
  static Error Wrap(std::string_view context, Error cause);

  bool IsCode() const { return std::holds_alternative<Coded>(v_); }
  bool IsBackend() const { return std::holds_alternative<BackendStatus>(v_); }
  bool IsPlain() const { return std::holds_alternative<Plain_>(v_); }

  // Coded errors (std::logic_error on another kind: check IsCode first).
  ErrorCode GetErrCode() const;
  // The text for an Accept-Language value ("" uses the process default), with the detail.
  std::string GetMessage(std::string_view lang) const;
  // A copy carrying a detail (the parts resolved and joined); this error is left unchanged.
  Error WithDetail(std::vector<i18n::Part> parts) const;
  // This error, or the cause it wraps, is the coded error `other` (same code and fixed message).
  bool Is(const Error& other) const;

  // Backend errors (std::logic_error on another kind).
  const BackendStatus& status() const;

  // The innermost cause (this error when it wraps nothing).
  const Error& Cause() const;

  // The error's text in the process default language ("%v").
  std::string Text() const;
  // The text with every field ("%+v").
  std::string Verbose() const;

 private:
  struct Coded {
    ErrorCode code;
    std::string message;
    i18n::TextPtr detail;
  };
  struct Plain_ {
    std::string text;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::variant<Coded, BackendStatus, Plain_> v) : v_(std::move(v)) {}
  std::variant<Coded, BackendStatus, Plain_> v_;
};

}  // namespace ubff
