/*
 * Serves data-source requests by filling a protobuf request, calling the datasource service over
 * gRPC and converting its reply back into records. An RPC error is passed on as the result's
 * error. Creation, deletion and the two single reads build their answer in one helper, and the two
 * reads share the call as well, differing only in which request field they fill.
 */
#include "datasources/datasources.h"

#include "app/service_context.h"
#include "qix/svc/datasource/datasource.grpc.pb.h"
#include "shared/operator_id.h"
#include "shared/timestamps.h"

namespace ubff::datasources {
namespace {

namespace pb = qix::svc::datasource;

// The flag is needed because a protobuf getter returns a default message when the field is unset;
// without it a missing data source would look like a record full of empty values.
DatasourceResponse Answer(bool has, const pb::DataSource& ds) {
  DatasourceResponse out;
  if (has) out.datasource = PbDatasource2Datasource(ds);
  return out;
}

Result<GetDatasourceResponse> Get(const app::Ctx& ctx, const pb::GetDatasourceRequest& call) {
  auto resp = ctx.svc.DatasourceRpc->Call(ctx.call, &pb::DatasourceService::Stub::async::GetDatasource, call);
  if (!resp) return Fail(resp.error());
  return Answer(resp->has_datasource(), resp->datasource());
}

}  // namespace

pb::DataSource Datasource2PbDatasource(const DataSource& ds) {
  pb::DataSource out;
  out.set_id(ds.id);
  out.set_outer_id(ds.outer_id);
  out.set_name(ds.name);
  // The record holds the type as a plain integer, so the enum needs a cast in this direction and
  // none on the way back.
  out.set_ds_type(static_cast<pb::DataSourceType>(ds.ds_type));
  out.set_sync_address(ds.sync_address);
  out.set_is_primary(ds.is_primary);
  out.set_is_disabled(ds.is_disabled);
  shared::SetSeconds(out, &pb::DataSource::mutable_last_sync_time, ds.last_sync_time);
  out.set_description(ds.description);
  shared::SetSeconds(out, &pb::DataSource::mutable_create_time, ds.create_time);
  out.set_create_by(ds.create_by);
  shared::SetSeconds(out, &pb::DataSource::mutable_update_time, ds.update_time);
  out.set_update_by(ds.update_by);
  return out;
}

DataSource PbDatasource2Datasource(const pb::DataSource& ds) {
  DataSource out;
  out.id = ds.id();
  out.outer_id = ds.outer_id();
  out.name = ds.name();
  out.ds_type = ds.ds_type();
  out.sync_address = ds.sync_address();
  out.is_primary = ds.is_primary();
  out.is_disabled = ds.is_disabled();
  // An unset timestamp reads as a default message with 0 seconds, so no presence check is needed.
  // Fractions of a second are dropped.
  out.last_sync_time = ds.last_sync_time().seconds();
  out.description = ds.description();
  out.create_time = ds.create_time().seconds();
  out.create_by = ds.create_by();
  out.update_time = ds.update_time().seconds();
  out.update_by = ds.update_by();
  return out;
}

Result<CreateDatasourceResponse> CreateDatasource(const app::Ctx& ctx, const CreateDatasourceRequest& req) {
  DataSource ds = req.datasource;
  // The default comes before the filter, so the operator's id has to pass the same check. An empty
  // create_by with operator "42" sends "42", while a create_by of "bob" is sent empty and does not
  // fall back to the operator.
  if (ds.create_by.empty()) ds.create_by = req.oper_id;
  ds.create_by = shared::OperatorIdOrEmpty(ds.create_by);
  pb::CreateDatasourceRequest call;
  *call.mutable_datasource() = Datasource2PbDatasource(ds);
  auto resp = ctx.svc.DatasourceRpc->Call(ctx.call, &pb::DatasourceService::Stub::async::CreateDatasource, call);
  if (!resp) return Fail(resp.error());
  return Answer(resp->has_datasource(), resp->datasource());
}

Result<DeleteDatasourceResponse> DeleteDatasource(const app::Ctx& ctx, const DeleteDatasourceRequest& req) {
  pb::DeleteDatasourceRequest call;
  call.set_id(req.id);
  call.set_delete_by(shared::OperatorIdOrEmpty(req.oper_id));
  auto resp = ctx.svc.DatasourceRpc->Call(ctx.call, &pb::DatasourceService::Stub::async::DeleteDatasource, call);
  if (!resp) return Fail(resp.error());
  return Answer(resp->has_datasource(), resp->datasource());
}

Result<GetDatasourceResponse> GetDatasourceById(const app::Ctx& ctx, const GetDatasourceByIdRequest& req) {
  pb::GetDatasourceRequest call;
  // Only id is filled; GetDatasourceByOuterId uses the same message with only outer_id.
  call.set_id(req.id);
  return Get(ctx, call);
}

Result<GetDatasourceResponse> GetDatasourceByOuterId(const app::Ctx& ctx, const GetDatasourceByOuterIdRequest& req) {
  pb::GetDatasourceRequest call;
  call.set_outer_id(req.outer_id);
  return Get(ctx, call);
}

Result<GetDatasourcesResponse> GetDatasources(const app::Ctx& ctx, const GetDatasourcesRequest& req) {
  // Paging is converted before anything is sent, so a paging error costs no call.
  auto paging = app::ToPagingConfig(req.paging);
  if (!paging) return Fail(paging.error());
  pb::GetDatasourcesRequest call;
  *call.mutable_paging_config() = std::move(*paging);
  auto resp = ctx.svc.DatasourceRpc->Call(ctx.call, &pb::DatasourceService::Stub::async::GetDatasources, call);
  if (!resp) return Fail(resp.error());
  GetDatasourcesResponse out;
  // Copied from the reply, not counted from the rows, so it need not equal the size of the list.
  out.total = resp->total();
  out.datasources.reserve(resp->datasources_size());
  for (const auto& ds : resp->datasources()) out.datasources.push_back(PbDatasource2Datasource(ds));
  return out;
}

}  // namespace ubff::datasources
