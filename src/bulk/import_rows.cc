#include "bulk/import_rows.h"

#include <fmt/format.h>

#include <boost/json/serialize.hpp>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bulk/excel/map2struct.h"
#include "shared/chunked_writes.h"
#include "shared/user_create.h"

namespace ubff::bulk {
namespace {

struct RecordKind {
  std::string_view debug;      // before the rows, at debug level
  std::string_view failed;     // before the writer's error
  std::string_view succeeded;  // before the ids written
};
constexpr RecordKind kUsers{"importing users---->", "import users failed: ", "import users succeed, user_id: "};
constexpr RecordKind kOrganizations{"importing organizations---->", "import organizations failed: ",
                                    "import organizations succeed, org_id: "};

bool IsPassword(std::string_view key) {
  constexpr std::string_view kPassword = "password";
  if (key.size() != kPassword.size()) return false;
  for (size_t i = 0; i < key.size(); ++i)
    if ((key[i] | 0x20) != kPassword[i]) return false;
  return true;
}

// Texts for a log line that the logger would cut anyway: nothing is added past its limit.
class BoundedText {
 public:
  bool full() const { return text_.size() > logging::kMaxValueBytes; }
  void Add(std::string_view piece) {
    if (!full()) text_ += piece;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The rows as one JSON array, without any password column (the key in any letter case, as a
// record field would match it).
class DebugRows {
 public:
  explicit DebugRows(bool on) : on_(on) { text_.Add("["); }
  void Add(const excel::RowMap& row) {
    if (!on_ || text_.full()) return;
    boost::json::object object = excel::RowMapToJson(row);
    for (const auto& [key, value] : row)
      if (IsPassword(key)) object.erase(key);
    if (rows_++ > 0) text_.Add(",");
    text_.Add(boost::json::serialize(object));
  }
  std::string Finish() {
    text_.Add("]");
    return text_.text();
  }
  bool on() const { return on_; }

 private:
  bool on_;
  size_t rows_ = 0;
  BoundedText text_;
};

// The record of a data row (sheet row `number`), a user checked as create-user checks it; the
// error names the row.
template <class Record>
Result<Record> ToRecord(const app::Ctx& ctx, const excel::RowMap& row, uint32_t number) {
  Record record;
  Status s = excel::Map2Struct(row, record);
  if constexpr (std::is_same_v<Record, qix::svc::user::User>)
    if (s) s = users::PrepareServiceUser(ctx, record);
  if (!s) return Fail(Error::Wrap(fmt::format("row {}", number), s.error()));
  return record;
}

// The error of a chunk the backend refused: its rows, and what was written before it (the backend
// keeps that).
Error ChunkFailed(uint32_t first_row, uint32_t last_row, size_t written, const Error& cause) {
  const std::string rows = first_row == last_row ? fmt::format("row {}", first_row)
                                                 : fmt::format("rows {} to {}", first_row, last_row);
  return Error::Wrap(fmt::format("writing {} failed after {} rows were written", rows, written), cause);
}

// The first reading: every row must become a record.
template <class Record>
Status CheckRows(const app::Ctx& ctx, const RecordKind& kind, const excel::ImportFile& book) {
  DebugRows debug(logging::Enabled(logging::Level::Debug));
  Status checked = rt::Compute(ctx.fiber(), [&]() -> Status {
    uint32_t number = 1;  // the title row
    return book.ForEachRow([&](excel::RowMap&& row) -> Status {
      ++number;
      debug.Add(row);
      if (excel::IsBlank(row)) return {};
      auto record = ToRecord<Record>(ctx, row, number);
      if (!record) return Fail(record.error());
      return {};
    });
  });
  if (debug.on()) ctx.log.Debugf("{}{}", kind.debug, debug.Finish());
  return checked;
}

// The second reading: the records written a chunk at a time, rows done reported after each.
template <class Record>
Status WriteRows(const app::Ctx& ctx, app::RowCounter& rows, const RecordKind& kind, const excel::ImportFile& book,
                 Result<std::vector<std::string>> (*write)(const app::Ctx&, const std::vector<Record>&)) {
  auto reader = rt::Compute(ctx.fiber(), [&] { return book.Rows(); });
  if (!reader) return Fail(reader.error());
  uint32_t number = 1;  // the title row
  size_t records_written = 0;
  BoundedText ids;
  ids.Add("[");
  bool first_id = true;
  for (bool end = false; !end;) {
    std::vector<Record> chunk;
    uint32_t first_row = 0, last_row = 0;  // of the chunk's records
    auto read = rt::Compute(ctx.fiber(), [&]() -> Result<bool> {
      while (chunk.size() < users::kChunkedWriteSize) {
        auto row = reader->Next();
        if (!row) return Fail(row.error());
        if (!*row) return true;
        ++number;
        if (excel::IsBlank(**row)) continue;
        auto record = ToRecord<Record>(ctx, **row, number);
        if (!record) return Fail(record.error());
        if (chunk.empty()) first_row = number;
        last_row = number;
        chunk.push_back(std::move(*record));
      }
      return false;
    });
    if (!read) return Fail(read.error());
    end = *read;
    if (!chunk.empty()) {
      auto written = write(ctx, chunk);
      if (!written) {
        ctx.log.Errorf("{}{}", kind.failed, written.error().Verbose());
        return Fail(ChunkFailed(first_row, last_row, records_written, written.error()));
      }
      records_written += chunk.size();
      for (const auto& id : *written) {
        ids.Add(first_id ? "" : " ");
        ids.Add(id);
        first_id = false;
      }
    }
    rows.Set(number - 1);
  }
  ids.Add("]");
  ctx.log.Infof("{}{}", kind.succeeded, ids.text());
  return {};
}

template <class Record>
Status ImportRecords(const app::Ctx& ctx, app::RowCounter& rows, const RecordKind& kind, const excel::ImportFile& book,
                     Result<std::vector<std::string>> (*write)(const app::Ctx&, const std::vector<Record>&)) {
  if (Status checked = CheckRows<Record>(ctx, kind, book); !checked) return checked;
  return WriteRows<Record>(ctx, rows, kind, book, write);
}

}  // namespace

Status ImportUsers(const app::Ctx& ctx, app::RowCounter& rows, const excel::ImportFile& book) {
  return ImportRecords<qix::svc::user::User>(ctx, rows, kUsers, book, users::BatchUpsertUsers);
}

Status ImportOrganizations(const app::Ctx& ctx, app::RowCounter& rows, const excel::ImportFile& book) {
  return ImportRecords<qix::svc::org::Organization>(ctx, rows, kOrganizations, book, users::BatchCreateOrgs);
}

}  // namespace ubff::bulk
