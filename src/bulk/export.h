// Export: users, organizations or audit logs into a workbook the client later downloads. The
// route records and queues the work and answers with the task id; the task reads the backends
// page by page, writes each page as it comes (never holding a whole listing), saves, uploads and
// finishes the task record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/ctx.h"
#include "app/task_pool.h"
#include "base/result.h"
#include "http/record.h"

namespace ubff::bulk {

struct UserFilter {
  std::vector<std::string> user_ids;
};
constexpr auto Fields(const UserFilter*) {
  return std::tuple{rec::Json("user_ids", &UserFilter::user_ids).Optional().OmitEmpty()};
}

struct OrganizationFilter {
  std::vector<std::string> organization_ids;
};
constexpr auto Fields(const OrganizationFilter*) {
  return std::tuple{rec::Json("organization_ids", &OrganizationFilter::organization_ids).Optional().OmitEmpty()};
}

struct AuditLogFilter {
  int64_t start_time = 0;  // Unix seconds; 0: no bound
  int64_t end_time = 0;
};
constexpr auto Fields(const AuditLogFilter*) {
  return std::tuple{rec::Json("start_time", &AuditLogFilter::start_time).Optional().OmitEmpty(),
                    rec::Json("end_time", &AuditLogFilter::end_time).Optional().OmitEmpty()};
}

// Each member applies to its categories only; a present user or organization filter selects
// the listed records (an empty list selects none), an absent one selects all.
struct ExportFilter {
  std::optional<UserFilter> user_filter;
  std::optional<OrganizationFilter> organization_filter;
  std::optional<AuditLogFilter> audit_log_filter;
};
constexpr auto Fields(const ExportFilter*) {
  using F = ExportFilter;
  return std::tuple{rec::Json("user_filter", &F::user_filter).Optional().OmitEmpty(),
                    rec::Json("organization_filter", &F::organization_filter).Optional().OmitEmpty(),
                    rec::Json("audit_log_filter", &F::audit_log_filter).Optional().OmitEmpty()};
}

struct ExportRequest {
  std::string category;  // one of the six categories; any other fails in the task
  std::optional<ExportFilter> filter;
};
constexpr auto Fields(const ExportRequest*) {
  return std::tuple{rec::Json("category", &ExportRequest::category),
                    rec::Json("filter", &ExportRequest::filter).Optional().OmitEmpty()};
}

struct ExportResponse {
  std::string task_id;
};
constexpr auto Fields(const ExportResponse*) { return std::tuple{rec::Json("task_id", &ExportResponse::task_id)}; }

// Creates the task record (detail: the filter as JSON, "{}" without one) and queues the export.
// A pool that refuses the task gives 30205, and the record is finished as failed first.
Result<ExportResponse> Export(const app::Ctx& ctx, const ExportRequest& req);

// The task's work: the workbook of `category`, uploaded; its uri. Rows written are reported to
// `rows` page by page.
Result<std::string> StartExport(const app::Ctx& ctx, app::RowCounter& rows, const std::string& category,
                                const ExportFilter& filter);

}  // namespace ubff::bulk
