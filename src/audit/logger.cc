/*
 * Builds an audit record from a request snapshot and sends it to the backend over RPC. Audit calls
 * Build, which picks the log type first, because the event and message texts depend on it, and
 * then fills the record through the small helpers above it. A caller of unknown kind yields no
 * record, so nothing is sent. The only state is the RPC client behind state_, and a null state_
 * means the logger is disabled.
 */
#include "audit/logger.h"

#include <google/protobuf/util/time_util.h>

#include <boost/url/parse.hpp>

#include "base/log.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "rpc/client.h"

namespace ubff::audit {
namespace {

using qix::svc::audit_log::LogType;

// Counted in bytes, not characters: of a text in three-byte Chinese characters, 333 fit (999
// bytes).
constexpr size_t kMaxMessageBytes = 1000;

// The match is exact, including case; any other value, the empty one included, means that no event
// is made.
std::optional<LogType> LogTypeOf(std::string_view req_from) {
  if (req_from == "BS-UserPlatform") return qix::svc::audit_log::UserLog;
  if (req_from == "BS-AdminPlatform") return qix::svc::audit_log::AdminLog;
  if (req_from == "App") return qix::svc::audit_log::ApiLog;
  if (req_from == "CS") return qix::svc::audit_log::CSLog;
  return std::nullopt;
}

// An id given by the caller wins over the request's user header; with neither, the id is
// "unknown", so the field is not left empty.
std::string OperIdOf(const RequestSnapshot& req, const std::string& explicit_id) {
  if (!explicit_id.empty()) return explicit_id;
  auto header = req.user_id;
  return header.empty() ? "unknown" : std::string(header);
}

// For API logs the caller's event name is ignored and the request path takes its place: prefix
// "/api" and target "/users?page=2" give "/api/users". A target that does not parse is appended
// whole, query included.
std::string EventOf(const RequestSnapshot& req, LogType type, const std::string& event) {
  if (type != qix::svc::audit_log::ApiLog) return event;
  std::string out = req.forwarded_prefix;
  auto parsed = boost::urls::parse_origin_form(req.target);
  if (parsed) out += parsed->path();
  else out += req.target;
  return out;
}

// Only API logs get the outcome appended, with the error text on failure. The cut comes last, so
// the byte limit covers the appended part too.
std::string MessageOf(LogType type, const std::string& message, const std::optional<Error>& err) {
  std::string out = message;
  if (type == qix::svc::audit_log::ApiLog) out += err ? "失败：" + err->Text() : std::string("成功");
  return CutUtf8(std::move(out), kMaxMessageBytes);
}

// Takes the first entry of a comma-separated list: "a, b" gives "a". Without a comma, or with one
// at the very start, the value is returned unchanged.
std::string IpOf(const RequestSnapshot& req) {
  std::string_view xff = req.forwarded_for;
  auto comma = xff.find(',');
  if (comma == std::string_view::npos || comma == 0) return std::string(xff);
  return std::string(xff.substr(0, comma));
}

// The device header is expected to hold a JSON object. mutable_device_info() creates the
// submessage, so it is called only after the check: a missing, malformed or empty object leaves
// the field unset. Keys without a field of their own go to the extends map.
void FillDeviceInfo(const RequestSnapshot& req, qix::svc::audit_log::AuditLog& log) {
  auto flat = FlattenJsonToMap(req.device);
  if (!flat || flat->empty()) return;
  auto* device = log.mutable_device_info();
  for (auto& [k, v] : *flat) {
    if (k == "device_name") device->set_device_name(v);
    else if (k == "dev_sn") device->set_dev_sn(v);
    else (*device->mutable_extends())[k] = v;
  }
}

}  // namespace

std::string CutUtf8(std::string text, size_t max) {
  if (text.size() <= max) return text;
  // text[max] exists because the text is longer than max. With two three-byte characters and max
  // 4, byte 4 is a continuation byte and byte 3 starts the second character, so the cut falls at 3
  // and one whole character stays.
  size_t cut = max;
  // Step back over continuation bytes to the start of the character that crosses the limit.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

// Kept out of the header so that its users need neither the RPC client nor the gRPC stubs.
struct Logger::State {
  State(std::shared_ptr<rpc::Connection> connection, const config::RpcClientConf& conf) : rpc(std::move(connection), conf) {}
  rpc::Client<qix::svc::audit_log::AuditLogService> rpc;
};

Logger::Logger(std::shared_ptr<rpc::Connection> connection, const config::RpcClientConf& conf)
    : state_(std::make_unique<State>(std::move(connection), conf)) {}

// These members are defaulted here, not in the header, because destroying the unique_ptr needs the
// complete State.
Logger::Logger() = default;
Logger::Logger(Logger&&) noexcept = default;
Logger& Logger::operator=(Logger&&) noexcept = default;
Logger::~Logger() = default;

std::optional<qix::svc::audit_log::AuditLog> Logger::Build(const RequestSnapshot& req, const std::string& event,
                                                           const std::string& message, const std::optional<Error>& err,
                                                           const std::string& oper_id, const std::string& oper_name) {
  // A snapshot that names an application always counts as "App", whatever its req_from says, and
  // so cannot end in the skip below.
  auto type = LogTypeOf(req.app_key.empty() ? std::string_view(req.req_from) : std::string_view("App"));
  if (!type) return std::nullopt;
  qix::svc::audit_log::AuditLog log;
  log.set_log_type(*type);
  log.set_oper_id(OperIdOf(req, oper_id));
  log.set_oper_name(oper_name);
  log.set_event(EventOf(req, *type, event));
  log.set_message(MessageOf(*type, message, err));
  log.set_app_id(req.app_key.empty() ? req.app_key_header : req.app_key);
  log.set_ip(IpOf(req));
  log.set_result(err ? qix::svc::audit_log::FailedLog : qix::svc::audit_log::SucceedLog);
  *log.mutable_create_time() = google::protobuf::util::TimeUtil::GetCurrentTime();
  FillDeviceInfo(req, log);
  return log;
}

void Logger::Audit(const rt::Fiber& fiber, const std::shared_ptr<const RequestSnapshot>& req, const std::string& event,
                   const std::string& message, const std::optional<Error>& err, const std::string& oper_id,
                   const std::string& oper_name) const {
  // A disabled logger returns before it touches req, which must not be null from here on.
  if (!state_) return;
  logging::Logger log(req->trace.trace_id, req->trace.span_id);
  auto record = Build(*req, event, message, err, oper_id, oper_name);
  if (!record) {
    log.Infof("Audit skip, unknown logType, event: {}, X-Wuvo-Req-From: {}", event, req->req_from);
    return;
  }
  // The call is not tied to the request: no request metadata, and the connection's own
  // per-call timeout bounds it; it carries the request's trace. A failure is logged by the call
  // itself.
  qix::svc::audit_log::CreateAuditLogRequest request;
  *request.mutable_audit_log() = std::move(*record);
  rpc::CallContext background{fiber.WithDeadline(rt::Clock::time_point::max()), {}};
  // Without a trace id the call keeps the fiber's own context; otherwise the trace is copied, so
  // the call does not depend on the snapshot for it.
  if (!req->trace.trace_id.empty())
    background.fiber = background.fiber.WithTrace(std::make_shared<const tracing::Context>(req->trace));
  (void)state_->rpc.Call(background, &qix::svc::audit_log::AuditLogService::Stub::async::CreateAuditLog, request);
}

}  // namespace ubff::audit
