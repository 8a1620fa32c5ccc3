/*
 * Follows the package's relationships from the root to the workbook, and from there to its sheets,
 * shared strings and styles. ReadWorkbookParts parses the root relationships, the workbook and the
 * workbook's own relationships in turn, all drawing on the caller's one inflate budget. The
 * handlers only collect; sheets are joined to their parts by relationship id once parsing is done.
 */
#include "bulk/excel/workbook_parts.h"

#include <fmt/format.h>

#include <map>

#include "bulk/excel/xml_stream.h"

namespace ubff::bulk::excel {
namespace {

struct Relationship {
  std::string type;
  std::string target;  // resolved to a zip entry
};

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The zip entry a relationship target names: absolute targets start at the package root,
// relative ones at the folder of the part that holds the relationship.
std::string ResolveTarget(std::string_view base_dir, std::string_view target) {
  // The segments are views into the two arguments, joined without a leading slash, as zip entries
  // are named. From "xl", "worksheets/a.xml" gives "xl/worksheets/a.xml", "/xl/a.xml" gives
  // "xl/a.xml" and "../a.xml" gives "a.xml".
  std::vector<std::string_view> segments;
  auto push_path = [&](std::string_view path) {
    while (!path.empty()) {
      const size_t slash = path.find('/');
      const std::string_view seg = path.substr(0, slash);
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      if (seg.empty() || seg == ".") continue;
      if (seg == "..") {
        if (!segments.empty()) segments.pop_back();
      } else {
        segments.push_back(seg);
      }
    }
  };
  // The base goes first so that a ".." in the target can remove its folders.
  if (target.empty() || target[0] != '/') push_path(base_dir);
  push_path(target);
  std::string out;
  for (const auto seg : segments) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

std::string_view DirOf(std::string_view part) {
  const size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash);
}

// The relationships part of `part`: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string RelsOf(std::string_view part) {
  const std::string_view dir = DirOf(part);
  // A part at the root has no folder or slash to skip: "a.xml" gives "_rels/a.xml.rels".
  const std::string_view file = dir.empty() ? part : part.substr(dir.size() + 1);
  return fmt::format("{}{}_rels/{}.rels", dir, dir.empty() ? "" : "/", file);
}

class RelsHandler : public XmlHandler {
 public:
  explicit RelsHandler(std::string_view base_dir) : base_dir_(base_dir) {}
  void Start(std::string_view name, const char** attrs) override {
    if (name != "Relationship") return;
    // An external target is no zip entry, so a sheet that points to one later fails for want of a
    // part.
    if (Attr(attrs, "TargetMode").value_or("") == "External") return;
    const auto id = Attr(attrs, "Id");
    const auto target = Attr(attrs, "Target");
    if (!id || !target) return;
    rels[std::string(*id)] = {std::string(Attr(attrs, "Type").value_or("")), ResolveTarget(base_dir_, *target)};
  }
  void End(std::string_view) override {}
  void Text(std::string_view) override {}

  std::map<std::string, Relationship> rels;

 private:
  // A view only: the string behind it must outlive the handler.
  std::string_view base_dir_;
};

class WorkbookHandler : public XmlHandler {
 public:
  void Start(std::string_view name, const char** attrs) override {
    if (name == "sheet") {
      // Attributes match by local name, so "id" finds the namespaced r:id and not sheetId.
      sheets.push_back({std::string(Attr(attrs, "name").value_or("")), std::string(Attr(attrs, "id").value_or(""))});
    } else if (name == "workbookPr") {
      const auto v = Attr(attrs, "date1904").value_or("");
      date1904 = v == "1" || v == "true";
    }
  }
  void End(std::string_view) override {}
  void Text(std::string_view) override {}

  struct Entry {
    std::string name;
    std::string rel_id;
  };
  std::vector<Entry> sheets;
  bool date1904 = false;
};

Result<std::map<std::string, Relationship>> ReadRels(const ZipArchive& archive, std::string_view rels_part,
                                                     std::string_view base_dir, InflateBudget& budget) {
  // The stream keeps a reference to the handler, so the handler is declared first and destroyed
  // last.
  RelsHandler handler(base_dir);
  auto stream = XmlStream::Open(archive, rels_part, budget, handler);
  if (!stream) return Fail(stream.error());
  if (auto s = (*stream)->ParseAll(); !s) return Fail(s.error());
  return std::move(handler.rels);
}

}  // namespace

Result<WorkbookParts> ReadWorkbookParts(const ZipArchive& archive, InflateBudget& budget) {
  auto root = ReadRels(archive, "_rels/.rels", "", budget);
  if (!root) return Fail(root.error());
  std::string workbook;
  // Matching the end of the type accepts both the transitional and the strict form of its URI.
  // Should several match, the last in id order wins, as the map is sorted by id.
  for (const auto& [id, rel] : *root)
    if (EndsWith(rel.type, "/officeDocument")) workbook = rel.target;
  if (workbook.empty()) return Fail(Error::Plain("not a workbook: the package names no office document"));

  WorkbookHandler wb;
  auto stream = XmlStream::Open(archive, workbook, budget, wb);
  if (!stream) return Fail(stream.error());
  if (auto s = (*stream)->ParseAll(); !s) return Fail(s.error());

  std::map<std::string, Relationship> rels;
  // A workbook without this part leaves the map empty, and is then accepted only if it lists no
  // sheets.
  if (archive.Has(RelsOf(workbook))) {
    auto read = ReadRels(archive, RelsOf(workbook), DirOf(workbook), budget);
    if (!read) return Fail(read.error());
    rels = std::move(*read);
  }

  WorkbookParts parts;
  parts.date1904 = wb.date1904;
  for (const auto& [id, rel] : rels) {
    if (EndsWith(rel.type, "/sharedStrings")) parts.shared_strings = rel.target;
    else if (EndsWith(rel.type, "/styles")) parts.styles = rel.target;
  }
  // Going through the handler's list, not the map, keeps the sheets in workbook order.
  for (const auto& sheet : wb.sheets) {
    const auto rel = rels.find(sheet.rel_id);
    if (rel == rels.end())
      return Fail(Error::Plain(fmt::format("workbook names sheet {} without a part of its own", sheet.name)));
    parts.sheets.push_back({sheet.name, rel->second.target});
  }
  return parts;
}

}  // namespace ubff::bulk::excel
