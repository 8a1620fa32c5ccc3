// The audit trail: one event per state-changing request, sent to the audit-log backend after
// the answer has been written, from a coroutine of its own. Events are not queued or retried:
// one that cannot be sent is logged and lost.
// Thread safety: one Logger serves every request at once.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "base/result.h"
#include "base/trace_context.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "rpc/connection.h"
#include "rt/fiber.h"

namespace ubff::audit {

// What an audit event reads of its request, kept after the handler has returned. Each header is
// its first value, "" when absent.
struct RequestSnapshot {
  std::string user_id;           // X-Wuvo-User-Id
  std::string req_from;          // X-Wuvo-Req-From
  std::string app_key_header;    // X-Wuvo-App-Key
  std::string device;            // X-Wuvo-Device
  std::string forwarded_prefix;  // X-Forwarded-Prefix
  std::string forwarded_for;     // X-Forwarded-For
  std::string target;            // the raw request URI
  tracing::Context trace;        // the request's: its event belongs to it
  // The application the request acted for, named by its operation (the single-sign-on routes):
  // the event then has that application as its caller. Empty: the caller headers decide.
  std::string app_key;
};

class Logger {
 public:
  // Disabled: no connection is opened and Audit does nothing.
  Logger();
  Logger(std::shared_ptr<rpc::Connection> connection, const config::RpcClientConf& conf);
  ~Logger();
  Logger(Logger&&) noexcept;
  Logger& operator=(Logger&&) noexcept;

  bool enabled() const { return state_ != nullptr; }

  // Sends one event and waits (suspending `fiber`) until the backend took it or the call's timeout
  // passed; a failure is logged.
  void Audit(const rt::Fiber& fiber, const std::shared_ptr<const RequestSnapshot>& req, const std::string& event,
             const std::string& message, const std::optional<Error>& err, const std::string& oper_id = {},
             const std::string& oper_name = {}) const;

  // The record Audit sends, or nothing when the caller kind is unknown.
  static std::optional<qix::svc::audit_log::AuditLog> Build(const RequestSnapshot& req, const std::string& event,
                                                            const std::string& message, const std::optional<Error>& err,
                                                            const std::string& oper_id, const std::string& oper_name);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decodes one JSON object into texts: nested objects and lists as compact JSON with sorted keys,
// strings as themselves, booleans as true/false, null as "<nil>", numbers in shortest %g form.
Result<std::map<std::string, std::string>> FlattenJsonToMap(std::string_view text);

// Cuts a text to at most `max` bytes without splitting a UTF-8 character.
std::string CutUtf8(std::string text, size_t max);

}  // namespace ubff::audit
