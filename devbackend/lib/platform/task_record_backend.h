// The task-record service: one record per background import or export task, in memory.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>

#include "qix/svc/file/task_record.grpc.pb.h"

namespace ubff::devbackend {

class TaskRecordBackend final : public qix::svc::file::TaskRecordService::Service {
 public:
  grpc::Status CreateTaskRecord(grpc::ServerContext* ctx, const qix::svc::file::CreateTaskRecordRequest* req,
                                qix::svc::file::CreateTaskRecordResponse* resp) override;
  grpc::Status UpdateTaskRecordResult(grpc::ServerContext* ctx, const qix::svc::file::UpdateTaskRecordResultRequest* req,
                                      google::protobuf::Empty* resp) override;
  grpc::Status GetTaskRecord(grpc::ServerContext* ctx, const qix::svc::file::GetTaskRecordRequest* req,
                             qix::svc::file::GetTaskRecordResponse* resp) override;
  // Newest record first.
  grpc::Status ListTaskRecords(grpc::ServerContext* ctx, const qix::svc::file::ListTaskRecordsRequest* req,
                               qix::svc::file::ListTaskRecordsResponse* resp) override;

 private:
  mutable std::shared_mutex mu_;
  std::map<uint64_t, qix::svc::file::TaskRecord> records_;  // by numeric id, so in creation order
  uint64_t last_id_ = 0;
};

}  // namespace ubff::devbackend
