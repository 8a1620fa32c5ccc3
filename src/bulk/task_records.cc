/*
 * Creates and closes task records through calls to the task record service. CreateTaskRecord
 * returns the id that UpdateTaskRecord later needs; errors of either call go back unchanged, for
 * the caller to log.
 */
#include "bulk/task_records.h"

#include <unicode/utf8.h>

#include "app/service_context.h"
#include "qix/svc/file/task_record.grpc.pb.h"

namespace ubff::bulk {
namespace {

namespace pb = qix::svc::file;

// At most `max` bytes of `text`, without a character cut in two.
std::string CutUtf8(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  int32_t length = static_cast<int32_t>(max);
  // Moves the length back only when it falls inside a character. With a limit of 10 and a
  // three-byte character at offsets 8 to 10, the text is cut to 8 bytes. Protobuf string fields
  // must hold valid UTF-8, which half a character would break.
  U8_TRUNCATE_IF_INCOMPLETE(reinterpret_cast<const uint8_t*>(text.data()), 0, length);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

Result<std::string> CreateTaskRecord(const app::Ctx& ctx, std::string_view task_type, std::string_view detail) {
  pb::CreateTaskRecordRequest req;
  req.set_task_type(std::string(task_type));
  req.set_detail(std::string(detail));
  auto resp = ctx.svc.TaskRecordRpc->Call(ctx.call, &pb::TaskRecordService::Stub::async::CreateTaskRecord, req);
  if (!resp) return Fail(resp.error());
  return std::move(*resp->mutable_id());
}

Status UpdateTaskRecord(const app::Ctx& ctx, const std::string& id, const std::optional<Error>& task_err,
                        const std::string& file_uri) {
  pb::UpdateTaskRecordResultRequest req;
  req.set_id(id);
  req.set_file_uri(file_uri);
  // The presence of an error alone decides the status; the file uri above is set either way.
  if (task_err) {
    req.set_status(pb::Failure);
    req.set_error_msg(CutUtf8(task_err->Text(), kTaskErrorBytes));
  } else {
    req.set_status(pb::Succeed);
  }
  auto resp = ctx.svc.TaskRecordRpc->Call(ctx.call, &pb::TaskRecordService::Stub::async::UpdateTaskRecordResult, req);
  if (!resp) return Fail(resp.error());
  return {};
}

}  // namespace ubff::bulk
