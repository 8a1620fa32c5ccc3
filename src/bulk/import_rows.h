// The records of an import, from the rows of its workbook. Nothing holds all of them: a first
// reading turns every row into its record to check it (so that a bad row writes nothing; users
// pass the checks of create-user, their passwords transformed as it does) and builds the debug
// line; a second reading turns them again and writes them a chunk at a time with the directory's
// chunked writers, so the backend sees the calls one list of all records would make. The backend
// keeps the chunks written before one it refuses: that failure names the chunk's sheet rows and
// how many rows were written before it. Wholly blank rows are skipped.
#pragma once

#include "app/ctx.h"
#include "app/task_pool.h"
#include "base/result.h"
#include "bulk/excel/import_file.h"

namespace ubff::bulk {

// Created or updated users (BatchUpsertUsers).
Status ImportUsers(const app::Ctx& ctx, app::RowCounter& rows, const excel::ImportFile& book);
// Created organizations (BatchCreateOrgs).
Status ImportOrganizations(const app::Ctx& ctx, app::RowCounter& rows, const excel::ImportFile& book);

}  // namespace ubff::bulk
