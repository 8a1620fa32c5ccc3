// The one handler: bind the request record, run the operation, answer through the envelope,
// then (for audited routes) send the audit event once the answer is out. A route is one line
// of the route table; routes that answer specially return a RawAnswer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/ctx.h"
#include "app/service_context.h"
#include "http/binder.h"
#include "http/middlewares.h"
#include "http/router.h"

namespace app {

// The request record of a route that binds nothing at all.
struct NoRequest {};

// The audit texts of a route, formed from the request record and the operation's outcome.
struct AuditTexts {
  std::string event;
  std::string message;
};

template <class Req, class Resp>
using Operation = Result<Resp> (*)(const Ctx&, const Req&);

// Forms the audit texts after the answer was written, with a background context (the texts may
// need backend lookups, such as user names).
template <class Req, class Resp>
using AuditFn = std::function<AuditTexts(const Ctx&, const Req&, const Result<Resp>&)>;

// Audit with a fixed event and a message built from the record, and optionally from the outcome
// and a background context: message(record), message(record, result) or message(ctx, record, result).
template <class MessageFn>
  requires(!std::is_convertible_v<MessageFn, std::string>)
auto Audit(std::string event, MessageFn message) {
  return [event = std::move(event), message = std::move(message)]<class Req, class Resp>(
             const Ctx& ctx, const Req& r, const Result<Resp>& res) {
    if constexpr (std::is_invocable_v<MessageFn, const Ctx&, const Req&, const Result<Resp>&>)
      return AuditTexts{event, message(ctx, r, res)};
    else if constexpr (std::is_invocable_v<MessageFn, const Req&, const Result<Resp>&>)
      return AuditTexts{event, message(r, res)};
    else
      return AuditTexts{event, message(r)};
  };
}

// Audit with a fixed event and a fixed message.
inline auto Audit(std::string event, std::string message) {
  return Audit(std::move(event), [message = std::move(message)](const auto&) { return message; });
}

template <class Req, class Resp>
http::Handler MakeHandler(const ServiceContext& svc, Operation<Req, Resp> op, AuditFn<Req, Resp> audit) {
  return [&svc, op, audit = std::move(audit)](http::Request& req, http::Response& resp) {
    Req record{};
    if constexpr (!std::is_same_v<Req, NoRequest>) {
      auto bound = rec::Bind<Req>(req);
      if (!bound) {
        resp.SetBody(400, std::string(http::kTextContentType), bound.error() + "\n");
        return;
      }
      record = std::move(*bound);
    }
    Ctx ctx{svc, req.ctx, logging::Logger(req.ctx.trace_id, req.ctx.span_id), &req};
    Result<Resp> result = op(ctx, record);
    svc.WriteHttpResponse(ctx, resp, result);
    if (audit && svc.Logger.enabled() && !ctx.skip_audit) {
      resp.after_write = [&svc, audit, snapshot = audit::Snapshot(req), record = std::move(record),
                          result = std::move(result), user_id = std::move(ctx.audit_user_id),
                          audit_error = std::move(ctx.audit_error)] {
        http::RequestContext background;
        Ctx bg = Ctx::Background(svc, background, logging::Logger(snapshot->trace_id, snapshot->span_id));
        bg.audit_user_id = user_id;
        AuditTexts texts = audit(bg, record, result);
        std::optional<Error> err = audit_error;
        if (!result) err = result.error();
        svc.Logger.Audit(snapshot, texts.event, texts.message, err);
      };
    }
  };
}

// Builds the route table: each route is wrapped in the global middlewares, outermost first.
class RouteTable {
 public:
  RouteTable(http::Router& router, const ServiceContext& svc, std::vector<http::Middleware> middlewares)
      : router_(router), svc_(svc), middlewares_(std::move(middlewares)) {}

  template <class Req, class Resp, class A = std::nullptr_t>
  void Add(std::string method, std::string path, std::string name, Operation<Req, Resp> op, A audit = nullptr) {
    AuditFn<Req, Resp> fn;
    if constexpr (!std::is_same_v<A, std::nullptr_t>)
      fn = [audit](const Ctx& c, const Req& r, const Result<Resp>& res) {
        return audit.template operator()<Req, Resp>(c, r, res);
      };
    http::Handler h = MakeHandler<Req, Resp>(svc_, op, std::move(fn));
    for (auto it = middlewares_.rbegin(); it != middlewares_.rend(); ++it) h = (*it)(std::move(h));
    router_.Add({std::move(method), std::move(path), std::move(name), std::move(h)});
  }
  template <class Req, class Resp, class A = std::nullptr_t>
  void Get(std::string path, std::string name, Operation<Req, Resp> op, A audit = nullptr) {
    Add<Req, Resp, A>("GET", std::move(path), std::move(name), op, std::move(audit));
  }
  template <class Req, class Resp, class A = std::nullptr_t>
  void Post(std::string path, std::string name, Operation<Req, Resp> op, A audit = nullptr) {
    Add<Req, Resp, A>("POST", std::move(path), std::move(name), op, std::move(audit));
  }
  template <class Req, class Resp, class A = std::nullptr_t>
  void Delete(std::string path, std::string name, Operation<Req, Resp> op, A audit = nullptr) {
    Add<Req, Resp, A>("DELETE", std::move(path), std::move(name), op, std::move(audit));
  }

 private:
  http::Router& router_;
  const ServiceContext& svc_;
  std::vector<http::Middleware> middlewares_;
};

// A route table whose routes pass the global middlewares.
RouteTable NewRouteTable(http::Router& router, const ServiceContext& svc);

// RegisterHandlers: the global middlewares and every route group.
void RegisterHandlers(http::Router& router, const ServiceContext& svc);

}  // namespace app
