/*
 * Fetches the records of an export and writes them to its sheet. ExportRecords picks the source by
 * category; the source takes one page after another and gives WritePage a function that makes row
 * i. WritePage fills the workbook on the compute pool and keeps the running count behind both the
 * progress figure and the row numbers in its warnings. The first failed fetch or write ends the
 * export.
 */
#include "bulk/export_sources.h"

#include <fmt/format.h>

#include "app/service_context.h"
#include "bulk/excel/sheet_cursor.h"
#include "bulk/export_rows.h"
#include "bulk/overlap.h"
#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "shared/directory_stream.h"
#include "shared/user_relations.h"

namespace ubff::bulk {
namespace {

namespace apb = qix::svc::audit_log;

// Serves as both the limit of a request and the step of its offset. The two must stay equal, or
// records would be skipped or read twice.
constexpr int64_t kAuditLogPage = 500;
// Organization lookups of one page's users that may run at once.
constexpr std::size_t kLookupsInFlight = 16;

Status ExportUsers(const app::Ctx& ctx, ExportSheet& sheet, const std::optional<UserFilter>& filter) {
  rt::Receiver<users::ListUserResult> pages = [&] {
    // Presence decides, not the length of the list: testing for an empty list would turn a request
    // for no users into one for all of them.
    if (filter) {
      ctx.log.Infof("exporting users, specified userId: [{}]", fmt::join(filter->user_ids, " "));
      return users::AsyncBatchGetUsers(ctx, filter->user_ids);
    }
    ctx.log.Infof("exporting all users");
    return users::AsyncListAllUsers(ctx);
  }();
  while (auto page = pages.Receive(ctx.fiber())) {
    // A failed fetch arrives as a page that carries an error, so this is checked before the users
    // are used. The loop itself ends when the stream has no further page.
    if (page->err) return Fail(Error::Wrap("request user rpc list users error", *page->err));
    // Each row needs its user's organization codes: looked up side by side, kept in row order.
    std::vector<std::string> codes(page->users.size());
    // Each lookup writes only its own element of a vector sized beforehand, so lookups running
    // together do not share a string. All of them must be done when this call returns, as the rows
    // are made next. A failed lookup leaves its cell empty and the export goes on.
    RunOverlapped(ctx, codes.size(), kLookupsInFlight, [&](const app::Ctx& c, std::size_t i) {
      if (auto orgs = users::GetUserRelationOrgs(c, page->users[i].id()))
        codes[i] = fmt::format("{}", fmt::join(orgs->codes, ","));
    });
    // Moving the codes out is possible because WritePage makes each row once.
    auto written =
        sheet.WritePage(codes.size(), [&](std::size_t i) { return UserRow(page->users[i], std::move(codes[i])); });
    if (!written) return written;
  }
  return {};
}

// Works like ExportUsers without the second lookup, since an organization's row needs nothing
// beyond its own message.
Status ExportOrganizations(const app::Ctx& ctx, ExportSheet& sheet, const std::optional<OrganizationFilter>& filter) {
  rt::Receiver<users::ListOrgResult> pages = [&] {
    if (filter) {
      ctx.log.Infof("exporting organizations, specified orgId: [{}]", fmt::join(filter->organization_ids, " "));
      return users::AsyncBatchGetOrgs(ctx, filter->organization_ids);
    }
    ctx.log.Infof("exporting all organizations");
    return users::AsyncListAllOrganizations(ctx);
  }();
  while (auto page = pages.Receive(ctx.fiber())) {
    if (page->err) return Fail(Error::Wrap("request organization rpc list organizations error", *page->err));
    auto written = sheet.WritePage(page->orgs.size(), [&](std::size_t i) { return OrganizationRow(page->orgs[i]); });
    if (!written) return written;
  }
  return {};
}

// Pages of 500 until the service's total is reached or a page comes back empty (the export then
// holds what came); the next page is asked for while this one is written.
Status ExportAuditLogs(const app::Ctx& ctx, ExportSheet& sheet, apb::LogType type,
                       const std::optional<AuditLogFilter>& filter) {
  // Checked ahead of the setting below, so a missing filter is an error even where UploadLog is
  // off; with a filter, that case succeeds with the titles alone.
  if (!filter) return Fail(Error::Plain("audit_log_filter cannot be empty"));
  if (!ctx.svc.Config.UploadLog) return {};
  apb::GetAuditLogsRequest req;
  req.set_log_type(type);
  auto* query = req.mutable_filter();
  // A bound of zero or less is left unset in the request instead of being sent as a time.
  if (filter->start_time > 0) query->mutable_start_time()->set_seconds(filter->start_time);
  if (filter->end_time > 0) query->mutable_end_time()->set_seconds(filter->end_time);
  req.mutable_paging_config()->set_limit(kAuditLogPage);
  auto next = ctx.svc.AuditLogRpc->Start(ctx.call, &apb::AuditLogService::Stub::async::GetAuditLogs, req);
  int64_t received = 0;
  for (;;) {
    auto page = next.Await(ctx.fiber());
    if (!page) return Fail(Error::Wrap("request audit_log rpc get logs error", page.error()));
    received += page->audit_logs_size();
    // With a total of 1200, two full pages bring the count to 1000, so a third is requested at
    // offset 1000; its 200 records reach the total and end the loop. The test for an empty page
    // ends it when the total is never reached.
    const bool more = page->audit_logs_size() > 0 && received < page->total();
    if (more) {
      req.mutable_paging_config()->set_offset(req.paging_config().offset() + kAuditLogPage);
      next = ctx.svc.AuditLogRpc->Start(ctx.call, &apb::AuditLogService::Stub::async::GetAuditLogs, req);
    }
    auto written = sheet.WritePage(static_cast<std::size_t>(page->audit_logs_size()),
                                   [&](std::size_t i) { return AuditLogRow(page->audit_logs(static_cast<int>(i))); });
    if (!written) return written;
    if (!more) return {};
  }
}

}  // namespace

// Makes and adds the rows in one trip to the compute pool, then logs and counts after it. Whatever
// make_row refers to must stay valid until this returns. The count moves only when the whole page
// is in, so a failed page is not reported as done, though some of its rows may already be in the
// book.
Status ExportSheet::WritePage(std::size_t n, const std::function<excel::Row(std::size_t i)>& make_row) {
  if (n == 0) return {};
  struct Cut {
    std::size_t row;  // on the sheet, from 1
    std::size_t column;
    std::size_t bytes;  // before the cut
  };
  std::vector<Cut> cuts;
  Status written = rt::Compute(ctx_.fiber(), [&]() -> Status {
    for (std::size_t i = 0; i < n; ++i) {
      excel::Row row = make_row(i);
      for (std::size_t k = 0; k < row.size(); ++k) {
        auto* text = std::get_if<std::string>(&row[k]);
        // Taken before the cut shortens the text in place. After 500 written rows, the next page's
        // first row is 500 + 0 + 2 = 502, counting from 1 below the title.
        const std::size_t bytes = text ? text->size() : 0;
        // The title row comes first.
        if (text && excel::CutToCell(*text)) cuts.push_back({static_cast<std::size_t>(written_) + i + 2, k + 1, bytes});
      }
      if (auto added = book_.AddRow(0, row); !added) return added;
    }
    return {};
  });
  // Logged before the status is looked at, so cuts made ahead of a failing row are still reported.
  for (const Cut& c : cuts)
    ctx_.log.Write(logging::Level::Warn,
                   fmt::format("export cut cell {}{} to {} characters, the most a cell holds: its text had {} bytes",
                               excel::ColumnName(static_cast<uint32_t>(c.column)), c.row, excel::kMaxCellChars, c.bytes));
  if (!written) return written;
  written_ += static_cast<int64_t>(n);
  // Receives the running total, not the size of this page.
  rows_.Set(written_);
  return {};
}

// A category without a branch succeeds with no rows, so unknown names must be refused earlier, as
// StartExport does through CategoryName. A new category needs its branch here and its titles in
// ExportTitles.
Status ExportRecords(const app::Ctx& ctx, ExportSheet& sheet, std::string_view category, const ExportFilter& filter) {
  if (category == "user") return ExportUsers(ctx, sheet, filter.user_filter);
  if (category == "organization") return ExportOrganizations(ctx, sheet, filter.organization_filter);
  if (category == "user_log") return ExportAuditLogs(ctx, sheet, apb::UserLog, filter.audit_log_filter);
  if (category == "admin_log") return ExportAuditLogs(ctx, sheet, apb::AdminLog, filter.audit_log_filter);
  if (category == "api_log") return ExportAuditLogs(ctx, sheet, apb::ApiLog, filter.audit_log_filter);
  return {};  // user_permission: a sheet without rows
}

}  // namespace ubff::bulk
