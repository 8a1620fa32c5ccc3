// The data-source route table; creation and deletion are audited.
#include "datasources/routes.h"

#include "datasources/datasources.h"

namespace ubff::datasources {

void RegisterRoutes(app::RouteTable& t) {
  t.Post("/v2/user/datasource/create-datasource", "CreateDatasourceHandler", CreateDatasource,
         app::Audit("创建数据源", [](const CreateDatasourceRequest& r) { return "新建" + r.datasource.name; }));
  // A deletion that failed names the data source by the id asked for.
  t.Post("/v2/user/datasource/delete-datasource", "DeleteDatasourceHandler", DeleteDatasource,
         app::Audit("删除数据源", [](const DeleteDatasourceRequest& r, const Result<DeleteDatasourceResponse>& res) {
           return "删除" + (res ? (res->datasource ? res->datasource->name : std::string()) : r.id);
         }));
  t.Post("/v2/user/datasource/get-datasources", "GetDatasourcesHandler", GetDatasources);
  t.Post("/v2/user/datasource/get-datasource-by-id", "GetDatasourceByIdHandler", GetDatasourceById);
  t.Post("/v2/user/datasource/get-datasource-by-outer-id", "GetDatasourceByOuterIdHandler", GetDatasourceByOuterId);
}

}  // namespace ubff::datasources
