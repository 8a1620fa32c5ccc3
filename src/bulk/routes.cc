// The bulk family's route table.
#include "bulk/routes.h"

#include "bulk/task_status.h"

namespace ubff::bulk {

void RegisterRoutes(app::RouteTable& t) {
  t.Post("/v2/user/import_export/get-task-status", "GetTaskStatusHandler", GetTaskStatus);
  t.Post("/v2/user/import_export/list-tasks", "ListTasksHandler", ListTasks);
}

}  // namespace ubff::bulk
