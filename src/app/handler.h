// The one handler: bind the request record, run the operation, answer through the one writer,
// then (for audited routes) send the audit event from a coroutine of its own once the answer is
// out. A route is one line of its family's route table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/api_operation.h"
#include "app/audit_snapshot.h"
#include "app/ctx.h"
#include "app/outcome.h"
#include "app/service_context.h"
#include "base/error_codes.h"
#include "http/binder.h"
#include "http/router.h"

namespace ubff::app {

// The audit texts of a route, formed from the request record and the operation's outcome.
struct AuditTexts {
  std::string event;
  std::string message;
};
// The events of one request, sent in this order (most routes send one).
using AuditEvents = std::vector<AuditTexts>;

namespace detail {

template <class R>
struct OutcomeOf;
template <class T>
struct OutcomeOf<Result<T>> {
  using Data = T;
  static Outcome<T> From(Result<T>&& r) { return Outcome<T>{std::move(r), {}, {}}; }
};
template <class T>
struct OutcomeOf<Outcome<T>> {
  using Data = T;
  static Outcome<T> From(Outcome<T>&& o) { return std::move(o); }
};

template <class T>
struct IsOneOf : std::false_type {};
template <class... A>
struct IsOneOf<std::variant<A...>> : std::true_type {};

}  // namespace detail

// The one answer writer: the envelope for data and errors (its JSON reshaped for the caller and
// serialised once), or a route's special answer; then the operation's extra headers.
template <class T>
void WriteAnswer(const Ctx& ctx, const Outcome<T>& out, http::Response& resp) {
  const auto& shaping = ctx.rc.shaping;
  auto envelope = [&](boost::json::value data) {
    ServiceResponser::Write(ServiceResponser::SuccessResponse(std::move(data)), shaping, resp);
  };
  auto special = [&](const auto& answer) {
    using A = std::decay_t<decltype(answer)>;
    if constexpr (std::is_same_v<A, std::monostate>) {
      envelope(nullptr);
    } else if constexpr (std::is_same_v<A, Redirect>) {
      resp.status = 302;
      resp.headers.Set("Location", answer.location);
    } else if constexpr (std::is_same_v<A, Bare>) {
      resp.status = answer.status;
    } else if constexpr (std::is_same_v<A, Streamed>) {
      // Nothing more to write.
    } else {
      envelope(rec::ToJson(answer));
    }
  };
  if (!out.result) {
    ctx.log.Errorf("【API-ERR】{} ", out.result.error().Verbose());
    ServiceResponser::Write(ctx.svc.Responser.ErrorResponse(out.result.error(), ctx.Lang()), shaping, resp);
  } else if constexpr (std::is_void_v<T>) {
    envelope(nullptr);
  } else if constexpr (detail::IsOneOf<T>::value) {
    std::visit(special, *out.result);
  } else {
    special(*out.result);
  }
  resp.headers.Merge(out.headers);
}

template <class Req, class Resp>
using AuditFn = std::function<AuditEvents(const Ctx&, const Req&, const Result<Resp>&, const AuditFacts&)>;

namespace detail {

// Calls fn(record), fn(record, result), fn(ctx, record, result) or fn(ctx, record, result, facts).
template <class Fn, class Req, class Resp>
auto CallAuditFn(const Fn& fn, const Ctx& ctx, const Req& r, const Result<Resp>& res, const AuditFacts& facts) {
  if constexpr (std::is_invocable_v<Fn, const Ctx&, const Req&, const Result<Resp>&, const AuditFacts&>)
    return fn(ctx, r, res, facts);
  else if constexpr (std::is_invocable_v<Fn, const Ctx&, const Req&, const Result<Resp>&>)
    return fn(ctx, r, res);
  else if constexpr (std::is_invocable_v<Fn, const Req&, const Result<Resp>&>)
    return fn(r, res);
  else
    return fn(r);
}

}  // namespace detail

// Audit with a fixed event and a message built from the record, and optionally from the outcome,
// a background context (for lookups such as user names) and the operation's audit facts:
// message(record), message(record, result), message(ctx, record, result) or
// message(ctx, record, result, facts).
template <class MessageFn>
  requires(!std::is_convertible_v<MessageFn, std::string>)
auto Audit(std::string event, MessageFn message) {
  return [event = std::move(event), message = std::move(message)]<class Req, class Resp>(
             const Ctx& ctx, const Req& r, const Result<Resp>& res, const AuditFacts& facts) {
    return AuditEvents{AuditTexts{event, detail::CallAuditFn(message, ctx, r, res, facts)}};
  };
}

// Audit with events and messages of the route's choosing, all built by `events` (taking the same
// arguments as a message function above) and sent in its order.
template <class EventsFn>
auto AuditEach(EventsFn events) {
  return [events = std::move(events)]<class Req, class Resp>(const Ctx& ctx, const Req& r, const Result<Resp>& res,
                                                              const AuditFacts& facts) {
    return AuditEvents(detail::CallAuditFn(events, ctx, r, res, facts));
  };
}

// Audit with a fixed event and a fixed message.
inline auto Audit(std::string event, std::string message) {
  return Audit(std::move(event), [message = std::move(message)](const auto&) { return message; });
}

template <class Req, class Ret>
http::Handler MakeHandler(const ServiceContext& svc, Ret (*op)(const Ctx&, const Req&),
                          AuditFn<Req, typename detail::OutcomeOf<Ret>::Data> audit) {
  using Data = typename detail::OutcomeOf<Ret>::Data;
  return [&svc, op, audit = std::move(audit)](http::Request& req, http::Response& resp) {
    const Ctx ctx{svc, req.ctx, logging::Logger(req.ctx.trace.trace_id, req.ctx.trace.span_id), &req.headers, req.stream};
    Req record{};
    if constexpr (!std::is_same_v<Req, NoRequest>) {
      auto bound = rec::Bind<Req>(req);
      if (!bound) {
        resp.SetBody(400, std::string(http::kTextContentType), bound.error() + "\n");
        return;
      }
      record = std::move(*bound);
      // Refused before anything of the list reaches a backend: the operation's calls and the
      // audit event's lookups alike.
      if (auto list = rec::ListPastBound(record, static_cast<size_t>(svc.Config.MaxListItems))) {
        const Error past = errs::RequestNumExceeded.WithDetail(
            {fmt::format("\"{}\" holds more than {} items", *list, svc.Config.MaxListItems)});
        WriteAnswer(ctx, Outcome<Data>{Fail(past), {}, {}}, resp);
        return;
      }
    }
    Outcome<Data> out = detail::OutcomeOf<Ret>::From(op(ctx, record));
    WriteAnswer(ctx, out, resp);
    if (!audit || !svc.Logger.enabled() || out.audit.skip) return;
    resp.after_write = [&svc, audit, snapshot = AuditSnapshot(req, out.audit.app_key), record = std::move(record),
                        result = std::move(out.result), facts = std::move(out.audit)](const rt::Fiber& fiber) {
      http::RequestContext background;
      background.fiber = fiber;
      background.trace = snapshot->trace;
      const Ctx bg{svc, background, logging::Logger(snapshot->trace.trace_id, snapshot->trace.span_id)};
      std::optional<Error> err = facts.error;
      if (!result) err = result.error();
      for (const AuditTexts& texts : audit(bg, record, result, facts))
        svc.Logger.Audit(fiber, snapshot, texts.event, texts.message, err);
    };
  };
}

// Builds a route family's table: each route is wrapped in the global middlewares, outermost first.
class RouteTable {
 public:
  RouteTable(http::Router& router, const ServiceContext& svc, std::vector<http::Middleware> middlewares)
      : router_(router), svc_(svc), middlewares_(std::move(middlewares)) {}

  template <class Req, class Ret, class A = std::nullptr_t>
  void Add(std::string method, std::string path, std::string name, Ret (*op)(const Ctx&, const Req&), A audit = nullptr) {
    AddRoute<Req, Ret, A>(std::move(method), std::move(path), std::move(name), op, std::move(audit), false);
  }
  template <class Req, class Ret, class A = std::nullptr_t>
  void Get(std::string path, std::string name, Ret (*op)(const Ctx&, const Req&), A audit = nullptr) {
    Add<Req, Ret, A>("GET", std::move(path), std::move(name), op, std::move(audit));
  }
  template <class Req, class Ret, class A = std::nullptr_t>
  void Post(std::string path, std::string name, Ret (*op)(const Ctx&, const Req&), A audit = nullptr) {
    Add<Req, Ret, A>("POST", std::move(path), std::move(name), op, std::move(audit));
  }
  template <class Req, class Ret, class A = std::nullptr_t>
  void Delete(std::string path, std::string name, Ret (*op)(const Ctx&, const Req&), A audit = nullptr) {
    Add<Req, Ret, A>("DELETE", std::move(path), std::move(name), op, std::move(audit));
  }
  // A route whose operation takes the request body and gives its answer as streams, through
  // ctx.stream (file transfer): no body is read before it runs, and what it writes there goes out
  // as it comes.
  template <class Req, class Ret, class A = std::nullptr_t>
  void Stream(std::string method, std::string path, std::string name, Ret (*op)(const Ctx&, const Req&), A audit = nullptr) {
    AddRoute<Req, Ret, A>(std::move(method), std::move(path), std::move(name), op, std::move(audit), true);
  }

 private:
  template <class Req, class Ret, class A>
  void AddRoute(std::string method, std::string path, std::string name, Ret (*op)(const Ctx&, const Req&), A audit,
                bool stream) {
    using Data = typename detail::OutcomeOf<Ret>::Data;
    AuditFn<Req, Data> fn;
    if constexpr (!std::is_same_v<A, std::nullptr_t>)
      fn = [audit](const Ctx& c, const Req& r, const Result<Data>& res, const AuditFacts& facts) -> AuditEvents {
        auto texts = audit.template operator()<Req, Data>(c, r, res, facts);
        if constexpr (std::is_same_v<decltype(texts), AuditTexts>) return AuditEvents{std::move(texts)};
        else return texts;
      };
    http::Handler h = MakeHandler<Req, Ret>(svc_, op, std::move(fn));
    for (auto it = middlewares_.rbegin(); it != middlewares_.rend(); ++it) h = (*it)(std::move(h));
    router_.Add({std::move(method), std::move(path), std::move(name), std::move(h), stream,
                 [](rec::SchemaSet& schemas) { return DescribeOperation<Req, Data>(schemas); }});
  }

  http::Router& router_;
  const ServiceContext& svc_;
  std::vector<http::Middleware> middlewares_;
};

// A route table whose routes pass the global middlewares.
RouteTable NewRouteTable(http::Router& router, const ServiceContext& svc);

// RegisterHandlers: the global middlewares and every route family.
void RegisterHandlers(http::Router& router, const ServiceContext& svc);

}  // namespace ubff::app
