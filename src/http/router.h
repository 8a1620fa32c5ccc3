// The route table: exact paths (no parameters), matched after the path is cleaned.
// Thread safety: built before serving; Find and Listing may then be called from any thread.
#pragma once

#include <boost/json/object.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/message.h"

namespace ubff::rec {
class SchemaSet;
}  // namespace ubff::rec

namespace ubff::http {

struct Route {
  std::string method;
  std::string path;
  std::string name;  // the handler's name, shown in logs
  Handler handler;
  bool stream = false;  // takes its body and gives its answer through Request::stream
  // The route's operation object for the API document; the records it names go into the set.
  std::function<boost::json::object(rec::SchemaSet&)> describe;
  size_t index = 0;     // set by Router::Add: its place among the routes, from 0
};

class Router {
 public:
  // Fails (throws std::invalid_argument) on a duplicate method and path: a programming error.
  void Add(Route route);

  struct Match {
    const Route* route = nullptr;  // set when found
    std::string allow;             // for a known path with another method: "GET, POST"
  };
  Match Find(std::string_view method, std::string_view clean_path) const;

  // "  METHOD /path" lines, sorted as strings.
  std::vector<std::string> Listing() const;
  // Every route, by path and then method.
  std::vector<const Route*> Routes() const;
  size_t size() const { return count_; }

 private:
  std::unordered_map<std::string, std::vector<Route>> by_path_;
  size_t count_ = 0;
};

// Resolves repeated slashes and "." and ".." segments: "//a/./b/../c" -> "/a/c".
std::string CleanPath(std::string_view path);

}  // namespace ubff::http
