// The file and task-record services and the audit log as the workbook tests stage them on the fake
// backend: task records numbered "task-N", uploads kept (first message and bytes) and stored under
// "file/N", downloads served in chunks from the stored files, audit events accepted; and a task
// run to its end.
#pragma once

#include <google/protobuf/empty.pb.h>
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qix/svc/audit_log/audit_log.grpc.pb.h"
#include "qix/svc/audit_log/audit_log.pb.h"
#include "qix/svc/file/file.grpc.pb.h"
#include "qix/svc/file/file.pb.h"
#include "qix/svc/file/task_record.grpc.pb.h"
#include "qix/svc/file/task_record.pb.h"
#include "support/fake_backend.h"

namespace ubff::testsupport {

inline constexpr const char* kCreateTaskRecord = "/qix.svc.file.TaskRecordService/CreateTaskRecord";
inline constexpr const char* kUpdateTaskRecord = "/qix.svc.file.TaskRecordService/UpdateTaskRecordResult";
inline constexpr const char* kUploadFile = "/qix.svc.file.FileService/UploadFile";
inline constexpr const char* kDownloadFile = "/qix.svc.file.FileService/DownloadFile";
inline constexpr const char* kCreateAuditLog = "/qix.svc.audit_log.AuditLogService/CreateAuditLog";

struct StagedFileServices {
  std::mutex mu;  // guards every member, and those of a test's own derived stage
  std::map<std::string, std::string> files;  // uri -> bytes
  std::vector<std::pair<qix::svc::file::UploadFileRequest, std::string>> uploads;  // first message, all bytes
  grpc::Status upload_error = grpc::Status::OK;
  grpc::Status create_error = grpc::Status::OK;
  std::function<void()> on_upload;  // runs while an upload is answered, before it is kept
  int next_task = 0;

  static void Stage(FakeBackend& f, const std::shared_ptr<StagedFileServices>& b) {
    namespace fpb = qix::svc::file;
    f.On<qix::svc::audit_log::CreateAuditLogRequest, google::protobuf::Empty>(kCreateAuditLog,
                                                                             [](const auto&, auto&) { return grpc::Status::OK; });
    f.On<fpb::CreateTaskRecordRequest, fpb::CreateTaskRecordResponse>(kCreateTaskRecord, [b](const auto&, auto& resp) {
      std::lock_guard lock(b->mu);
      resp.set_id("task-" + std::to_string(++b->next_task));
      return b->create_error;
    });
    f.On<fpb::UpdateTaskRecordResultRequest, google::protobuf::Empty>(kUpdateTaskRecord,
                                                                      [](const auto&, auto&) { return grpc::Status::OK; });
    f.OnRaw(kUploadFile, [b](const RecordedCall& call, std::vector<std::string>& out) {
      std::function<void()> on_upload;
      {
        std::lock_guard lock(b->mu);
        on_upload = b->on_upload;
      }
      if (on_upload) on_upload();
      std::pair<fpb::UploadFileRequest, std::string> upload;
      for (const auto& raw : call.requests) {
        fpb::UploadFileRequest m;
        m.ParseFromString(raw);
        if (&raw == &call.requests.front()) upload.first = m;
        upload.second += m.data();
      }
      std::lock_guard lock(b->mu);
      b->uploads.push_back(upload);
      if (!b->upload_error.ok()) return b->upload_error;
      fpb::UploadFileResponse resp;
      resp.set_uri("file/" + std::to_string(b->uploads.size()));
      b->files[resp.uri()] = std::move(upload.second);
      out.push_back(resp.SerializeAsString());
      return grpc::Status::OK;
    });
    f.OnStream(kDownloadFile, [b](const RecordedCall& call, const FakeBackend::Send& send) {
      fpb::DownloadFileRequest req;
      req.ParseFromString(call.requests.front());
      std::string bytes;
      {
        std::lock_guard lock(b->mu);
        auto it = b->files.find(req.uri());
        if (it == b->files.end()) return FakeBackend::Error(44, 30201, "file not found");
        bytes = it->second;
      }
      fpb::DownloadFileResponse chunk;
      for (size_t at = 0; at < bytes.size(); at += 1000) {
        chunk.set_data(bytes.substr(at, 1000));
        if (!send(chunk.SerializeAsString())) return grpc::Status::CANCELLED;
      }
      return grpc::Status::OK;
    });
  }

  // Starts a task with `start` (which gives the answer's envelope) and waits for the task to finish
  // its record: the record's update.
  static qix::svc::file::UpdateTaskRecordResultRequest RunTask(FakeBackend& f,
                                                               const std::function<boost::json::value()>& start) {
    namespace fpb = qix::svc::file;
    const size_t before = f.Calls(kUpdateTaskRecord).size();
    auto answer = start();
    EXPECT_EQ(answer.at("code"), 200) << boost::json::serialize(answer);
    EXPECT_TRUE(f.WaitForCalls(kUpdateTaskRecord, before + 1, std::chrono::seconds(20)));
    auto updates = f.Requests<fpb::UpdateTaskRecordResultRequest>(kUpdateTaskRecord);
    EXPECT_EQ(updates.back().id(), answer.at("data").at("task_id").as_string());
    return updates.back();
  }
};

}  // namespace ubff::testsupport
