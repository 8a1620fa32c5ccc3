// A request's trace end to end: taken from the caller's "traceparent" (its "tracestate" passed on
// unchanged) or new, it is on the access line, on every backend call (the audit event's too), on
// the audit event's log line, and quoted back in "traceresponse" with the request's own span.
#include <gtest/gtest.h>
#include <unistd.h>

#include <google/protobuf/empty.pb.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/datasource/datasource.grpc.pb.h"
#include "qix/svc/datasource/datasource.pb.h"
#include "support/eventually.h"
#include "support/test_stack.h"

namespace ubff {
namespace {

namespace pb = qix::svc::datasource;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kCreate = "/qix.svc.datasource.DatasourceService/CreateDatasource";
constexpr const char* kAudit = "/qix.svc.audit_log.AuditLogService/CreateAuditLog";
constexpr const char* kPath = "/v2/user/datasource/create-datasource";

// The whole lines written so far (the last may still be on its way).
std::vector<boost::json::object> LogLines(const std::filesystem::path& file) {
  std::vector<boost::json::object> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    boost::system::error_code ec;
    auto v = boost::json::parse(line, ec);
    if (!ec && v.is_object()) out.push_back(std::move(v.as_object()));
  }
  return out;
}

bool HasLine(const std::vector<boost::json::object>& lines, std::string_view content_part, const std::string& trace,
             const std::string& span) {
  for (const auto& l : lines)
    if (std::string(l.at("content").as_string()).find(content_part) != std::string::npos &&
        l.contains("trace") && l.at("trace").as_string() == trace && l.contains("span") && l.at("span").as_string() == span)
      return true;
  return false;
}

TEST(Tracing, ARequestsTraceReachesLogsBackendCallsAndTheAnswer) {
  const auto dir = std::filesystem::temp_directory_path() / ("ubff-trace-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  logging::Configure({"user-api", "file", "json", "debug", dir.string(), "size"});
  const std::string caller_trace = "4bf92f3577b34da6a3ce929d0e0e4736";
  const struct {
    std::string traceparent;  // "" for none
    std::string tracestate;
    std::string flags;        // what the backends get
  } cases[] = {
      {"00-" + caller_trace + "-00f067aa0ba902b7-00", "vendor=opaque,other=1", "00"},
      {"", "", "01"},
  };
  {
    testsupport::TestStack stack;
    auto& backend = stack.backend();
    backend.On<pb::CreateDatasourceRequest, pb::CreateDatasourceResponse>(kCreate, [](const auto& req, auto& resp) {
      *resp.mutable_datasource() = req.datasource();
      return grpc::Status::OK;
    });
    // A failing audit call is logged: the audit event's line.
    backend.On<qix::svc::audit_log::CreateAuditLogRequest, google::protobuf::Empty>(
        kAudit, [](const auto&, auto&) { return grpc::Status(grpc::StatusCode::UNAVAILABLE, "audit log down"); });
    auto client = stack.Client();
    for (size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = cases[i];
      SCOPED_TRACE(c.traceparent);
      Headers h{{"Content-Type", "application/json"}, {"X-Wuvo-Req-From", "BS-AdminPlatform"}};
      if (!c.traceparent.empty()) h.insert(h.end(), {{"traceparent", c.traceparent}, {"tracestate", c.tracestate}});
      auto a = client.Request("POST", kPath, h, R"({"datasource":{"outer_id":"o","name":"N","ds_type":1}})");
      ASSERT_TRUE(a);
      ASSERT_EQ(a->status, 200) << a->body;
      const std::string answered = a->Header("traceresponse");
      ASSERT_EQ(answered.size(), 55u) << answered;
      const std::string trace = answered.substr(3, 32);
      const std::string span = answered.substr(36, 16);
      if (!c.traceparent.empty()) {
        EXPECT_EQ(trace, caller_trace);
      }

      ASSERT_TRUE(backend.WaitForCalls(kCreate, i + 1));
      ASSERT_TRUE(backend.WaitForCalls(kAudit, i + 1));
      for (const char* method : {kCreate, kAudit}) {
        const auto md = backend.Calls(method).at(i).metadata;  // a copy: Calls answers a snapshot
        ASSERT_EQ(md.count("traceparent"), 1u) << method;
        EXPECT_EQ(md.find("traceparent")->second, "00-" + trace + "-" + span + "-" + c.flags) << method;
        if (c.tracestate.empty()) {
          EXPECT_EQ(md.count("tracestate"), 0u) << method;
        } else {
          ASSERT_EQ(md.count("tracestate"), 1u) << method;
          EXPECT_EQ(md.find("tracestate")->second, c.tracestate) << method;
        }
      }
      // Lines reach the file on their own, within a second.
      EXPECT_TRUE(testsupport::Eventually([&] {
        const auto lines = LogLines(dir / "access.log");
        return HasLine(lines, "access", trace, span) && HasLine(lines, "CreateAuditLog failed", trace, span);
      })) << "no access or audit line of trace " << trace;
    }
  }
  logging::Configure({});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ubff
