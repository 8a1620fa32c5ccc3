/*
 * Keeps the data sources in a map by numeric id, while the messages carry that id as decimal text.
 * Creating and deleting take the lock exclusively, the two reads share it, and answers are copied
 * or moved out before it is released. Failures go through the faults helpers and ToStatus.
 */
#include "devbackend/lib/directory/datasource_service.h"

#include <mutex>
#include <vector>

#include "devbackend/lib/directory/faults.h"
#include "devbackend/lib/directory/now.h"
#include "devbackend/lib/directory/paging.h"
#include "qix/svc/datasource/datasource.grpc.pb.h"

namespace ubff::devbackend {

namespace pb = qix::svc::datasource;

grpc::Status DatasourceService::CreateDatasource(grpc::ServerContext* ctx, const pb::CreateDatasourceRequest* req,
                                                 pb::CreateDatasourceResponse* resp) {
  // Works on a copy because the request is const; id, times and updater are then set here,
  // whatever the caller sent in them.
  pb::DataSource ds = req->datasource();
  if (ds.name().empty()) {
    return ToStatus(*ctx, faults::WrongParams("data source name is required", "数据源名称不能为空"));
  }
  if (!pb::DataSourceType_IsValid(ds.ds_type())) {
    return ToStatus(*ctx, faults::WrongParams("unknown data source type", "未知的数据源类型"));
  }
  std::unique_lock lock(mutex_);
  // A linear scan enforces unique outer ids. An empty outer id is exempt, so many sources may have
  // none.
  for (auto& [id, other] : by_id_) {
    if (!ds.outer_id().empty() && other.outer_id() == ds.outer_id()) {
      return ToStatus(*ctx, faults::OuterIdExists(ds.outer_id()));
    }
  }
  // Runs only after the duplicate check, so a refused request leaves the present primary source as
  // it was.
  if (ds.is_primary()) {
    for (auto& [id, other] : by_id_) other.set_is_primary(false);
  }
  // The generator is held by reference and comes from outside this service, so mutex_ does not
  // cover other users of it.
  const uint64_t id = ids_.Next();
  ds.set_id(std::to_string(id));
  *ds.mutable_create_time() = Now();
  *ds.mutable_update_time() = ds.create_time();
  ds.clear_update_by();
  *resp->mutable_datasource() = by_id_[id] = std::move(ds);
  return grpc::Status::OK;
}

grpc::Status DatasourceService::GetDatasource(grpc::ServerContext* ctx, const pb::GetDatasourceRequest* req,
                                              pb::GetDatasourceResponse* resp) {
  // Held until the answer is copied, since found points into the map and a concurrent delete would
  // leave it dangling.
  std::shared_lock lock(mutex_);
  const pb::DataSource* found = nullptr;
  switch (req->req_case()) {
    case pb::GetDatasourceRequest::kId:
      // An id that does not parse leaves found null and ends as not found, just like an unknown
      // one.
      if (const auto id = ParseId(req->id()); id && by_id_.contains(*id)) found = &by_id_.at(*id);
      break;
    case pb::GetDatasourceRequest::kOuterId:
      for (const auto& [id, ds] : by_id_) {
        // An empty outer id in the request matches nothing; otherwise it would pick some source
        // that has none.
        if (!req->outer_id().empty() && ds.outer_id() == req->outer_id()) found = &ds;
      }
      break;
    case pb::GetDatasourceRequest::REQ_NOT_SET:
      return ToStatus(*ctx, faults::DatasourceIdRequired());
  }
  if (found == nullptr) return ToStatus(*ctx, faults::DatasourceNotFound());
  *resp->mutable_datasource() = *found;
  return grpc::Status::OK;
}

grpc::Status DatasourceService::GetDatasources(grpc::ServerContext*, const pb::GetDatasourcesRequest* req,
                                               pb::GetDatasourcesResponse* resp) {
  std::shared_lock lock(mutex_);
  std::vector<const pb::DataSource*> all;
  for (const auto& [id, ds] : by_id_) all.push_back(&ds);
  // The total counts all sources, not the page. Pages follow the map's numeric order, so id 9
  // comes before id 10, unlike in a text sort.
  resp->set_total(static_cast<int64_t>(all.size()));
  for (const pb::DataSource* ds : PageOf(all, req->paging_config())) *resp->add_datasources() = *ds;
  return grpc::Status::OK;
}

grpc::Status DatasourceService::DeleteDatasource(grpc::ServerContext* ctx, const pb::DeleteDatasourceRequest* req,
                                                 pb::DeleteDatasourceResponse* resp) {
  if (req->id().empty()) return ToStatus(*ctx, faults::DatasourceIdRequired());
  std::unique_lock lock(mutex_);
  const auto id = ParseId(req->id());
  // extract unlinks the entry without copying it, so the deleted source can be moved into the
  // answer. An unparsable id gives an empty node and so the same fault as an unknown one. Deleting
  // the primary source promotes no other.
  auto node = id ? by_id_.extract(*id) : decltype(by_id_)::node_type();
  if (node.empty()) return ToStatus(*ctx, faults::DatasourceNotFound());
  *resp->mutable_datasource() = std::move(node.mapped());
  return grpc::Status::OK;
}

}  // namespace ubff::devbackend
