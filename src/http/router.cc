/*
 * Files routes in buckets by exact path, so a lookup hashes the path once and then scans the few
 * methods registered there. Find expects a path already in the form CleanPath produces and does no
 * cleaning itself. The pointers Find and Routes hand out lead into the buckets, so a later Add may
 * invalidate them.
 */
#include "http/router.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace ubff::http {

void Router::Add(Route route) {
  auto& at = by_path_[route.path];
  for (const auto& r : at)
    if (r.method == route.method) throw std::invalid_argument("duplicate route " + route.method + " " + route.path);
  // Numbered after the duplicate check, so a refused route uses up no index and the indexes stay
  // dense.
  route.index = count_++;
  at.push_back(std::move(route));
}

Router::Match Router::Find(std::string_view method, std::string_view clean_path) const {
  Match m;
  auto it = by_path_.find(std::string(clean_path));
  if (it == by_path_.end()) return m;
  std::vector<std::string> methods;
  for (const auto& r : it->second) {
    if (r.method == method) {
      m.route = &r;
      return m;
    }
    methods.push_back(r.method);
  }
  std::sort(methods.begin(), methods.end());
  for (const auto& name : methods) m.allow += (m.allow.empty() ? "" : ", ") + name;
  return m;
}

std::vector<const Route*> Router::Routes() const {
  std::vector<const Route*> routes;
  for (const auto& [path, at] : by_path_)
    for (const auto& r : at) routes.push_back(&r);
  std::sort(routes.begin(), routes.end(),
            [](const Route* a, const Route* b) { return std::tie(a->path, a->method) < std::tie(b->path, b->method); });
  return routes;
}

std::vector<std::string> Router::Listing() const {
  std::vector<std::string> lines;
  for (const Route* r : Routes()) lines.push_back("  " + r->method + " " + r->path);
  // Routes orders by path first, but a line starts with its method: "GET /b" must come before
  // "POST /a".
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      // At the root there is nothing to drop: "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

}  // namespace ubff::http
