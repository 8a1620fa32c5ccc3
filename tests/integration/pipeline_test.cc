// The request pipeline end to end, through routes of the test's own: binding, the envelope for
// backend errors, audit events, renaming and removal, and call metadata.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "base/dictionary.h"
#include "base/error_codes.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/user/token.grpc.pb.h"
#include "qix/svc/user/token.pb.h"
#include "rpc/status.pb.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

using testsupport::FakeBackend;
using testsupport::TestStack;

// Sends HTTP requests through a full stack that has two routes of its own and a scripted gRPC
// backend, then checks the answer and what the backend received. The echo route answers locally
// and so exercises binding, renaming and audit events; the verify route makes one backend call and
// so exercises error mapping and call metadata. Stacks are built inside the tests, so staged
// handlers and recorded calls do not carry over between tests. An HTTP answer alone does not prove
// that an audit event has arrived, so tests wait for the recorded calls before counting them.
constexpr const char* kVerify = "/qix.svc.user.TokenService/VerifyToken";
constexpr const char* kAudit = "/qix.svc.audit_log.AuditLogService/CreateAuditLog";

struct EchoRequest {
  std::string id;
  std::string user_id;
  int32_t detail_index = 0;
};
// Only id lacks Optional, so a body without it fails binding before Echo runs. An absent
// detail_index keeps its 0, which Echo takes as no index.
constexpr auto Fields(const EchoRequest*) {
  return std::tuple{rec::Json("id", &EchoRequest::id), rec::Json("user_id", &EchoRequest::user_id).Optional(),
                    rec::Json("detail_index", &EchoRequest::detail_index).Optional()};
}
struct EchoResponse {
  std::string id;
  std::string user_id;
  std::string password;
};
// The order here, not that of the struct, is the order of members in a plain answer; the renaming
// test compares raw text and depends on it.
constexpr auto Fields(const EchoResponse*) {
  return std::tuple{rec::Json("user_id", &EchoResponse::user_id), rec::Json("id", &EchoResponse::id),
                    rec::Json("password", &EchoResponse::password)};
}

// The id picks the outcome: "fail" gives UserNameEmpty, anything else succeeds with a fixed
// password that the removal test can look for.
Result<EchoResponse> Echo(const app::Ctx&, const EchoRequest& r) {
  if (r.id == "fail") {
    // The detail is added to a shared error constant, which must itself stay unchanged: the plain
    // Fail below uses the same constant. An index of 2 appends ":2" after the OnIndex text.
    if (r.detail_index > 0)
      return Fail(errs::UserNameEmpty.WithDetail({i18n::dict::OnIndex(), i18n::New(":" + std::to_string(r.detail_index))}));
    return Fail(errs::UserNameEmpty);
  }
  return EchoResponse{r.id, r.user_id, "secret"};
}

// Needs no body and sends a fixed token. The backend's error is passed on as it is, so the
// envelope seen by the client is the work of the pipeline and not of this handler.
Status Verify(const app::Ctx& ctx, const rec::Empty&) {
  qix::svc::user::VerifyTokenRequest req;
  req.set_token("t");
  auto r = ctx.svc.TokenRpc->Call(ctx.call, &qix::svc::user::TokenService::Stub::async::VerifyToken, req);
  if (!r) return Fail(r.error());
  return {};
}

void TestRoutes(app::RouteTable& t) {
  // The audit text is built from the request, so an event's message tells which request sent it:
  // id "2" gives "回显2".
  t.Post("/test/echo", "EchoHandler", Echo, app::Audit("测试", [](const EchoRequest& r) { return "回显" + r.id; }));
  t.Post("/test/verify", "VerifyHandler", Verify);
}

// Comparing parsed values ignores member order and whitespace. Tests that care about order compare
// the body text instead.
boost::json::value Json(const std::string& body) { return boost::json::parse(body); }

const std::vector<std::pair<std::string, std::string>> kUser{{"X-Wuvo-Req-From", "BS-UserPlatform"}};

TEST(Pipeline, BindingErrorsArePlainTextWithoutAudit) {
  TestStack stack({}, TestRoutes);
  auto c = stack.Client();
  auto headers = kUser;
  headers.emplace_back("Content-Type", "application/json");
  // Only the optional member is present, so the missing id is the one thing that can fail.
  auto a = c.Request("POST", "/test/echo", headers, R"({"user_id":"1"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 400);
  // A binding failure is not wrapped in the JSON envelope: the body is the bare text with a
  // newline at its end.
  EXPECT_EQ(a->body, "field \"id\" is not set\n");
  // A JSON body sent as text/plain binds as if empty.
  a = c.Request("POST", "/test/echo", {{"X-Wuvo-Req-From", "CS"}, {"Content-Type", "text/plain"}}, R"({"id":"1"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 400);
  // Neither sent an event: the event of the next request is the first to arrive.
  ASSERT_TRUE(c.Request("POST", "/test/echo", headers, R"({"id":"2"})"));
  ASSERT_TRUE(stack.backend().WaitForCalls(kAudit, 1));
  const auto events = stack.backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(kAudit);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].audit_log().message(), "回显2");
}

// An error without details, or with sub-code 47, is hidden behind the generic text and HTTP 500.
// Otherwise the internal code goes into the envelope with the backend's message, or with the
// table's text when that message is empty. HTTP stays 200 for these, except that code 30002 gives
// 401.
TEST(Pipeline, BackendErrorsInTheEnvelope) {
  TestStack stack({}, TestRoutes);
  struct Case {
    const char* name;
    grpc::Status status;
    int http;
    const char* body;
  } cases[] = {
      {"no details", grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), 500,
       R"({"code":500,"message":"server internal error, please try again leater","data":null})"},
      {"sub-code 47", FakeBackend::Error(47, 10001, "whatever"), 500,
       R"({"code":500,"message":"server internal error, please try again leater","data":null})"},
      {"internal code and message", FakeBackend::Error(32, 30008, "token gone"), 200,
       R"({"code":30008,"message":"token gone","data":null})"},
      {"table text when no message", FakeBackend::Error(1, 10001, ""), 200,
       R"({"code":10001,"message":"user not found","data":null})"},
      {"401 code", FakeBackend::Error(1, 30002, ""), 401,
       R"({"code":30002,"message":"user is not authenticated","data":null})"},
      {"code 0, no message", FakeBackend::Error(1, 0, ""), 200, R"({"code":0,"message":"","data":null})"},
  };
  auto c = stack.Client();
  for (const auto& cs : cases) {
    // Staging the method again replaces the handler of the previous case. Capturing cs by
    // reference works because the request that runs the handler is answered within the same
    // iteration.
    stack.backend().On<qix::svc::user::VerifyTokenRequest, qix::svc::user::VerifyTokenResponse>(
        kVerify, [&](const auto&, auto&) { return cs.status; });
    // The language is fixed because the generic message and the table texts are translated.
    auto a = c.Request("POST", "/test/verify", {{"X-Wuvo-Req-From", "CS"}, {"Accept-Language", "en"}});
    ASSERT_TRUE(a) << cs.name;
    EXPECT_EQ(a->status, cs.http) << cs.name;
    EXPECT_EQ(Json(a->body), Json(cs.body)) << cs.name;
  }
}

TEST(Pipeline, UnknownDetailAndUnreachableBackend) {
  TestStack stack({}, TestRoutes);
  auto c = stack.Client();
  // A first detail of another type: the error's full text, code 500, HTTP 200.
  stack.backend().On<qix::svc::user::VerifyTokenRequest, qix::svc::user::VerifyTokenResponse>(kVerify, [](const auto&, auto&) {
    qix::svc::user::VerifyTokenResponse other;
    ubff::rpc::Status st;
    // Packing records the message's own type, so the details list is not empty but its first entry
    // is no error detail.
    st.add_details()->PackFrom(other);
    // The third argument travels as the binary error details, beside the code and message of the
    // gRPC status.
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "odd", st.SerializeAsString());
  });
  auto a = c.Request("POST", "/test/verify", {{"X-Wuvo-Req-From", "CS"}});
  ASSERT_TRUE(a);
  // Unlike the error without details in the test above, this one is neither hidden nor given HTTP
  // 500; only the envelope's code is 500.
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(Json(a->body), Json(R"({"code":500,"message":"rpc error: code = InvalidArgument desc = odd","data":null})"));

  // No server is expected on this port, so the call fails with no details at all and takes the
  // generic path, here in the language the client asked for.
  TestStack unreachable([](config::Config& cfg) { cfg.UserRpcConf.Endpoints = {"127.0.0.1:1"}; }, TestRoutes);
  a = unreachable.Client().Request("POST", "/test/verify", {{"X-Wuvo-Req-From", "CS"}, {"Accept-Language", "zh-TW"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 500);
  EXPECT_EQ(Json(a->body), Json(R"({"code":500,"message":"伺服器開小差啦, 稍後再來試試","data":null})"));
}

TEST(Pipeline, LanguageAndRequestIdReachTheBackend) {
  TestStack stack({}, TestRoutes);
  stack.backend().On<qix::svc::user::VerifyTokenRequest, qix::svc::user::VerifyTokenResponse>(
      kVerify, [](const auto&, auto& resp) { resp.set_ok(true); return grpc::Status::OK; });
  auto c = stack.Client();
  ASSERT_TRUE(c.Request("POST", "/test/verify", {{"X-Wuvo-Req-From", "CS"}, {"Accept-Language", "zh-TW,zh;q=0.9"}}));
  ASSERT_TRUE(c.Request("POST", "/test/verify", {{"X-Wuvo-Req-From", "CS"}, {"X-Request-ID", "rid-7"}}));
  auto calls = stack.backend().Calls(kVerify);
  // The requests ran one after the other, so index 0 is the one with Accept-Language and index 1
  // the one with X-Request-ID.
  ASSERT_EQ(calls.size(), 2u);
  // The header is forwarded whole, weights included, rather than the language chosen from it.
  EXPECT_EQ(calls[0].metadata.find("lang")->second, "zh-TW,zh;q=0.9");
  EXPECT_EQ(calls[0].metadata.find("requestid")->second.size(), 32u);  // the trace id
  // Without Accept-Language the key is left out, not sent empty.
  EXPECT_EQ(calls[1].metadata.count("lang"), 0u);
  EXPECT_EQ(calls[1].metadata.find("requestid")->second, "rid-7");
}

// The request with a detail must go first: a detail left behind in the shared error would then
// show up in the second answer.
TEST(Pipeline, DetailsBelongToOneAnswerOnly) {
  TestStack stack({}, TestRoutes);
  auto c = stack.Client();
  std::vector<std::pair<std::string, std::string>> h{{"X-Wuvo-Req-From", "CS"}, {"Content-Type", "application/json"},
                                                     {"Accept-Language", "en"}};
  auto a = c.Request("POST", "/test/echo", h, R"({"id":"fail","detail_index":2})");
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body).at("message"), "username cannot be empty. on index:2");
  a = c.Request("POST", "/test/echo", h, R"({"id":"fail"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(Json(a->body).at("message"), "username cannot be empty");
}

TEST(Pipeline, RenamesAndRemovesForTheOpenApi) {
  TestStack stack(
      [](config::Config& cfg) {
        // The mapping works in both directions: userId in the request body binds to user_id, and
        // user_id in the answer leaves as userId.
        cfg.RenameBodyField = {{"user_id", "userId"}};
        // The path starts at the envelope, hence the leading "data".
        cfg.RemoveResponseFieldIfOpenApi = {"data.password"};
      },
      TestRoutes);
  auto c = stack.Client();
  auto a = c.Request("POST", "/test/echo",
                     {{"X-Wuvo-Req-From", "App"}, {"Content-Type", "application/json"}, {"X-Forwarded-Prefix", "/openapi"}},
                     R"({"id":"1","userId":"u9"})");
  ASSERT_TRUE(a);
  // Compared as text to pin the order: this answer has its members in alphabetical order at both
  // levels, while the one below keeps the order of Fields.
  EXPECT_EQ(a->body, R"({"code":200,"data":{"id":"1","userId":"u9"},"message":"succeed"})");
  // The same request without the forwarded prefix: the password stays, but the renaming still
  // applies.
  a = c.Request("POST", "/test/echo", {{"X-Wuvo-Req-From", "App"}, {"Content-Type", "application/json"}},
                R"({"id":"1","userId":"u9"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, R"({"code":200,"message":"succeed","data":{"userId":"u9","id":"1","password":"secret"}})");
}

TEST(Pipeline, AuditEventsByCallerKind) {
  TestStack stack({}, TestRoutes);
  stack.backend().On<qix::svc::audit_log::CreateAuditLogRequest, google::protobuf::Empty>(
      kAudit, [](const auto&, auto&) { return grpc::Status::OK; });
  auto c = stack.Client();
  // For log type 2 the event is the request path, with the forwarded prefix in front if there is
  // one, and the message gains the outcome: 成功, or 失败 and the error text. The other types keep the
  // route's audit name and the plain message.
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    const char* body;
    int log_type;  // -1: no event
    const char* event;
    const char* message;
  } cases[] = {
      {{{"X-Wuvo-Req-From", "BS-UserPlatform"}, {"X-Wuvo-User-Id", "42"}}, R"({"id":"a"})", 0, "测试", "回显a"},
      {{{"X-Wuvo-Req-From", "BS-AdminPlatform"}}, R"({"id":"b"})", 1, "测试", "回显b"},
      {{{"X-Wuvo-Req-From", "App"}, {"X-Forwarded-Prefix", "/openapi"}}, R"({"id":"c"})", 2, "/openapi/test/echo", "回显c成功"},
      {{{"X-Wuvo-Req-From", "App"}}, R"({"id":"fail"})", 2, "/test/echo", "回显fail失败：用户名称不能为空"},
      // Not last: the event of the case after it shows that it sent none.
      {{{"X-Wuvo-Req-From", "Other"}}, R"({"id":"e"})", -1, "", ""},
      {{{"X-Wuvo-Req-From", "CS"}, {"X-Forwarded-For", "10.0.0.1, 10.0.0.2"},
        {"X-Wuvo-Device", R"({"device_name":"PC-1","dev_sn":"SN9","os":"linux","n":1000000})"}},
       R"({"id":"d"})", 3, "测试", "回显d"},
  };
  // Counts the events expected so far over all cases, since the backend keeps earlier ones. The
  // silent case leaves it at 4 and the case after it raises it to 5, so a stray event shows as a
  // wrong count or a wrong newest message.
  size_t sent = 0;
  for (const auto& cs : cases) {
    auto headers = cs.headers;
    headers.emplace_back("Content-Type", "application/json");
    ASSERT_TRUE(c.Request("POST", "/test/echo", headers, cs.body));
    if (cs.log_type < 0) continue;
    ASSERT_TRUE(stack.backend().WaitForCalls(kAudit, ++sent)) << cs.body;
    const auto events = stack.backend().Requests<qix::svc::audit_log::CreateAuditLogRequest>(kAudit);
    ASSERT_EQ(events.size(), sent) << cs.body << ": one event too many before it";
    auto log = events.back().audit_log();
    EXPECT_EQ(log.log_type(), cs.log_type) << cs.body;
    EXPECT_EQ(log.event(), cs.event) << cs.body;
    EXPECT_EQ(log.message(), cs.message) << cs.body;
    // The failing case is recognised by its body, which holds the id "fail"; its result is 1.
    EXPECT_EQ(log.result(), std::string(cs.body).find("fail") != std::string::npos ? 1 : 0);
    if (cs.log_type == 0) {
      EXPECT_EQ(log.oper_id(), "42");
    }
    if (cs.log_type == 1) {
      // This case sends no X-Wuvo-User-Id, so the operator has a placeholder instead of an empty
      // id.
      EXPECT_EQ(log.oper_id(), "unknown");
    }
    if (cs.log_type == 3) {
      // The first address of X-Forwarded-For is taken, not the last hop.
      EXPECT_EQ(log.ip(), "10.0.0.1");
      EXPECT_EQ(log.device_info().device_name(), "PC-1");
      EXPECT_EQ(log.device_info().dev_sn(), "SN9");
      EXPECT_EQ(log.device_info().extends().at("os"), "linux");
      // Device members without a field of their own become texts in extends; the number 1000000
      // turns into "1e+06". The size check below shows that device_name and dev_sn are not
      // repeated there.
      EXPECT_EQ(log.device_info().extends().at("n"), "1e+06");
      EXPECT_EQ(log.device_info().extends().size(), 2u);
    }
  }
}

TEST(Pipeline, NoAuditWhenUploadIsOff) {
  // With the switch on, this echo request would send an event of log type 3, so its absence is due
  // to the switch.
  TestStack stack([](config::Config& cfg) { cfg.UploadLog = false; }, TestRoutes);
  auto c = stack.Client();
  ASSERT_TRUE(c.Request("POST", "/test/echo", {{"X-Wuvo-Req-From", "CS"}, {"Content-Type", "application/json"}}, R"({"id":"a"})"));
  // The backend call of a later request arrives; no event came before it.
  ASSERT_TRUE(c.Request("POST", "/test/verify", {{"X-Wuvo-Req-From", "CS"}}));
  ASSERT_TRUE(stack.backend().WaitForCalls(kVerify, 1));
  EXPECT_TRUE(stack.backend().Calls(kAudit).empty());
}

}  // namespace
}  // namespace ubff
