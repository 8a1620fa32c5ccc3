// DatasourceService: the external directories users and organizations come from. Outer ids are
// unique; at most one data source is primary (a new primary one takes the flag from the others).
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>

#include "devbackend/lib/directory/ids.h"
#include "qix/svc/datasource/datasource.grpc.pb.h"

namespace ubff::devbackend {

class DatasourceService final : public qix::svc::datasource::DatasourceService::Service {
 public:
  explicit DatasourceService(IdGenerator& ids) : ids_(ids) {}

  grpc::Status CreateDatasource(grpc::ServerContext* ctx, const qix::svc::datasource::CreateDatasourceRequest* req,
                                qix::svc::datasource::CreateDatasourceResponse* resp) override;
  grpc::Status GetDatasource(grpc::ServerContext* ctx, const qix::svc::datasource::GetDatasourceRequest* req,
                             qix::svc::datasource::GetDatasourceResponse* resp) override;
  grpc::Status GetDatasources(grpc::ServerContext* ctx, const qix::svc::datasource::GetDatasourcesRequest* req,
                              qix::svc::datasource::GetDatasourcesResponse* resp) override;
  grpc::Status DeleteDatasource(grpc::ServerContext* ctx, const qix::svc::datasource::DeleteDatasourceRequest* req,
                                qix::svc::datasource::DeleteDatasourceResponse* resp) override;

 private:
  IdGenerator& ids_;
  std::shared_mutex mutex_;  // guards the map
  std::map<uint64_t, qix::svc::datasource::DataSource> by_id_;
};

}  // namespace ubff::devbackend
