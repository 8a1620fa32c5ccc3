// A route's operation in the API document, from its request record and its answer type: the
// query and header members as parameters, the JSON members as the body, the answer in its
// envelope (or the route's special answers: a redirect, a bare status, a stream).
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <type_traits>
#include <variant>

#include "app/ctx.h"
#include "app/outcome.h"
#include "http/record_required.h"
#include "http/record_schema.h"

namespace ubff::app {
namespace detail {

template <class Req>
boost::json::array Parameters(rec::SchemaSet& set) {
  boost::json::array params;
  if constexpr (rec::Record<Req>) {
    std::apply([&](const auto&... f) {
      ((f.source != rec::Source::Json
            ? void(params.push_back(boost::json::object{{"name", f.key},
                                                        {"in", f.source == rec::Source::Header ? "header" : "query"},
                                                        {"required", rec::IsRequired(f)},
                                                        {"schema", rec::MemberSchema(set, f)}}))
            : void()),
       ...);
    }, Fields(static_cast<const Req*>(nullptr)));
  }
  return params;
}

template <class Req>
constexpr bool HasJsonMembers() {
  if constexpr (rec::Record<Req>) {
    bool any = false;
    std::apply([&](const auto&... f) { ((any = any || f.source == rec::Source::Json), ...); },
               Fields(static_cast<const Req*>(nullptr)));
    return any;
  } else {
    return false;
  }
}

// Whether a JSON member must be given: the body is then required too.
template <class Req>
constexpr bool HasRequiredJsonMembers() {
  bool any = false;
  std::apply([&](const auto&... f) { ((any = any || (f.source == rec::Source::Json && rec::IsRequired(f))), ...); },
             Fields(static_cast<const Req*>(nullptr)));
  return any;
}

inline boost::json::object JsonContent(boost::json::value schema) {
  return {{"application/json", boost::json::object{{"schema", std::move(schema)}}}};
}

// The envelope around `data`.
inline boost::json::object EnvelopeSchema(boost::json::value data) {
  return {{"type", "object"},
          {"properties", boost::json::object{{"code", {{"$ref", "#/components/schemas/Code"}}},
                                             {"message", {{"type", "string"}}},
                                             {"data", std::move(data)}}},
          {"required", boost::json::array{"code", "message", "data"}}};
}

inline boost::json::object EnvelopeResponse(std::string description, boost::json::value data) {
  return {{"description", std::move(description)}, {"content", JsonContent(EnvelopeSchema(std::move(data)))}};
}

inline boost::json::value Null() { return boost::json::object{{"type", "null"}}; }

// What one of a route's answers adds to its responses; data answers gather in `data`.
template <class A>
void AddAnswer(rec::SchemaSet& set, boost::json::object& responses, boost::json::array& data) {
  if constexpr (std::is_same_v<A, std::monostate>) {
    data.push_back(Null());
  } else if constexpr (std::is_same_v<A, Redirect>) {
    responses["302"] = boost::json::object{
        {"description", "a redirect"},
        {"headers", boost::json::object{{"Location", {{"schema", {{"type", "string"}}}}}}}};
  } else if constexpr (std::is_same_v<A, Bare>) {
    responses["401"] = boost::json::object{{"description", "refused, without a body"}};
  } else if constexpr (std::is_same_v<A, Streamed>) {
    responses["200"] = boost::json::object{
        {"description", "the content, as it comes"},
        {"content", boost::json::object{{"application/octet-stream", boost::json::object{}}}}};
  } else {
    data.push_back(set.Of<A>());
  }
}

template <class T>
struct Answers {
  static void Add(rec::SchemaSet& set, boost::json::object& responses, boost::json::array& data) {
    if constexpr (std::is_void_v<T>) data.push_back(Null());
    else AddAnswer<T>(set, responses, data);
  }
};
template <class... A>
struct Answers<std::variant<A...>> {
  static void Add(rec::SchemaSet& set, boost::json::object& responses, boost::json::array& data) {
    (AddAnswer<A>(set, responses, data), ...);
  }
};

}  // namespace detail

// The operation object of a route binding `Req` and answering `Data` (without its operationId,
// tags and the caller-kind header, which the document adds).
template <class Req, class Data>
boost::json::object DescribeOperation(rec::SchemaSet& set) {
  boost::json::object op;
  if (auto params = detail::Parameters<Req>(set); !params.empty()) op["parameters"] = std::move(params);
  if constexpr (detail::HasJsonMembers<Req>()) {
    op["requestBody"] = boost::json::object{{"required", detail::HasRequiredJsonMembers<Req>()},
                                            {"content", detail::JsonContent(set.Of<Req>())}};
  }
  boost::json::object responses;
  boost::json::array data;
  detail::Answers<Data>::Add(set, responses, data);
  if (!data.empty()) {
    boost::json::value schema = data.size() == 1 ? data[0] : boost::json::object{{"anyOf", std::move(data)}};
    responses["200"] = detail::EnvelopeResponse("succeeded: code 200", std::move(schema));
  }
  if constexpr (rec::Record<Req>) {
    boost::json::object content = detail::JsonContent(detail::EnvelopeSchema(detail::Null()));
    content["text/plain"] = boost::json::object{};
    responses["400"] = boost::json::object{
        {"description", "the request does not bind (the reason as text), or a refusal in the envelope"},
        {"content", std::move(content)}};
  }
  responses["default"] = detail::EnvelopeResponse("failed: the code and its text", detail::Null());
  op["responses"] = std::move(responses);
  return op;
}

}  // namespace ubff::app
