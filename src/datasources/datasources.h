// Data sources: the external directories users and organizations are taken from. Created,
// deleted and read here; there is no update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/common_types.h"
#include "app/ctx.h"
#include "base/result.h"
#include "http/record.h"
#include "qix/svc/datasource/datasource.pb.h"
#include "shared/caller_headers.h"

namespace ubff::datasources {

// One data source as it appears in requests and answers. Times are whole seconds, and 0 means not
// set.
struct DataSource {
  std::string id;
  std::string outer_id;
  std::string name;
  int32_t ds_type = 0;  // qix::svc::datasource::DataSourceType
  std::string sync_address;
  bool is_primary = false;
  bool is_disabled = false;
  int64_t last_sync_time = 0;
  std::string description;
  int64_t create_time = 0;
  std::string create_by;
  int64_t update_time = 0;
  std::string update_by;
};
// Lists the JSON key of each member. The pointer is unnamed and never read: its type alone selects
// the overload, so each record type needs its own function of this name. A member missing from the
// tuple gets no key.
constexpr auto Fields(const DataSource*) {
  using D = DataSource;
  // This one table describes the record both inside a create request and in the answers, so
  // changing an entry affects input and output alike. Only outer_id, name and ds_type are not
  // marked Optional().
  return std::tuple{rec::Json("id", &D::id).Optional().OmitEmpty(),
                    rec::Json("outer_id", &D::outer_id).OmitEmpty(),
                    rec::Json("name", &D::name).OmitEmpty(),
                    rec::Json("ds_type", &D::ds_type).OmitEmpty(),
                    rec::Json("sync_address", &D::sync_address).Optional().OmitEmpty(),
                    rec::Json("is_primary", &D::is_primary).Optional().OmitEmpty(),
                    rec::Json("is_disabled", &D::is_disabled).Optional().OmitEmpty(),
                    rec::Json("last_sync_time", &D::last_sync_time).Optional().OmitEmpty(),
                    rec::Json("description", &D::description).Optional().OmitEmpty(),
                    rec::Json("create_time", &D::create_time).Optional().OmitEmpty(),
                    rec::Json("create_by", &D::create_by).Optional().OmitEmpty(),
                    rec::Json("update_time", &D::update_time).Optional().OmitEmpty(),
                    rec::Json("update_by", &D::update_by).Optional().OmitEmpty()};
}

// The operator stands beside the data source and is used only when datasource.create_by is empty.
struct CreateDatasourceRequest {
  DataSource datasource;
  std::string oper_id;
};
constexpr auto Fields(const CreateDatasourceRequest*) {
  using R = CreateDatasourceRequest;
  // oper_id has no JSON key in this table; the shared operator entry covers it, as it does for
  // deletion.
  return std::tuple{rec::Json("datasource", &R::datasource), shared::OperatorHeader<R>()};
}

// Deletion goes by id alone, never by outer_id. The operator is sent as the one who deleted.
struct DeleteDatasourceRequest {
  std::string id;
  std::string oper_id;
};
constexpr auto Fields(const DeleteDatasourceRequest*) {
  using R = DeleteDatasourceRequest;
  return std::tuple{rec::Json("id", &R::id).OmitEmpty(), shared::OperatorHeader<R>()};
}

struct GetDatasourceByIdRequest {
  std::string id;
};
constexpr auto Fields(const GetDatasourceByIdRequest*) {
  return std::tuple{rec::Json("id", &GetDatasourceByIdRequest::id).OmitEmpty()};
}

// Kept apart from the lookup by id because the type selects the key table, and the two use
// different keys. Both end in the same service request.
struct GetDatasourceByOuterIdRequest {
  std::string outer_id;
};
constexpr auto Fields(const GetDatasourceByOuterIdRequest*) {
  return std::tuple{rec::Json("outer_id", &GetDatasourceByOuterIdRequest::outer_id).OmitEmpty()};
}

// The answer of create, delete and both reads: the data source concerned.
struct DatasourceResponse {
  // Empty when the service's reply carries no data source, which still counts as success. The
  // audit text of a deletion then has no name in it.
  std::optional<DataSource> datasource;
};
// One overload serves creation, deletion and reads, because their response names are aliases of
// one type. Turning an alias into a struct of its own would call for another overload.
constexpr auto Fields(const DatasourceResponse*) {
  return std::tuple{rec::Json("datasource", &DatasourceResponse::datasource).OmitEmpty()};
}
using CreateDatasourceResponse = DatasourceResponse;
using DeleteDatasourceResponse = DatasourceResponse;
using GetDatasourceResponse = DatasourceResponse;

struct GetDatasourcesRequest {
  std::optional<app::Paging> paging;  // the key must be there; null or {} asks for the first page of 20
};
constexpr auto Fields(const GetDatasourcesRequest*) {
  // An empty optional alone could not tell a null value from a missing key, so KeyRequired() deals
  // with the missing key and the optional holds the null.
  return std::tuple{rec::Json("paging", &GetDatasourcesRequest::paging).KeyRequired().OmitEmpty()};
}

struct GetDatasourcesResponse {
  std::vector<DataSource> datasources;  // in the service's order
  int64_t total = 0;
};
constexpr auto Fields(const GetDatasourcesResponse*) {
  using R = GetDatasourcesResponse;
  return std::tuple{rec::Json("datasources", &R::datasources).OmitEmpty(), rec::Json("total", &R::total).OmitEmpty()};
}

// Field by field; a time of 0 travels as no timestamp and back.
qix::svc::datasource::DataSource Datasource2PbDatasource(const DataSource& ds);
// Keeps only the seconds of each timestamp, so a trip through both conversions loses any fraction.
DataSource PbDatasource2Datasource(const qix::svc::datasource::DataSource& ds);

// create_by defaults to the operator and is sent only when it is a decimal id.
Result<CreateDatasourceResponse> CreateDatasource(const app::Ctx& ctx, const CreateDatasourceRequest& req);
Result<DeleteDatasourceResponse> DeleteDatasource(const app::Ctx& ctx, const DeleteDatasourceRequest& req);
// Callers have two cases to check in both single reads: a failed Result when the call fails, and a
// successful one whose datasource is empty when the reply has none.
Result<GetDatasourceResponse> GetDatasourceById(const app::Ctx& ctx, const GetDatasourceByIdRequest& req);
Result<GetDatasourceResponse> GetDatasourceByOuterId(const app::Ctx& ctx, const GetDatasourceByOuterIdRequest& req);
Result<GetDatasourcesResponse> GetDatasources(const app::Ctx& ctx, const GetDatasourcesRequest& req);

}  // namespace ubff::datasources
