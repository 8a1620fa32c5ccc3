/*
 * Checks path normalisation and the route table, where a route is identified by method and path
 * together.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace ubff::http {
namespace {

// A ".." above the root is dropped, a trailing slash is removed and an empty path becomes "/".
TEST(CleanPath, ResolvesSlashesAndDots) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"/v2/user/login", "/v2/user/login"}, {"//v2//user/./login", "/v2/user/login"},
               {"/v2/user/x/../login", "/v2/user/login"}, {"/../../v2", "/v2"}, {"", "/"}, {"/a/b/", "/a/b"}};
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(Router, FindsRoutesAndNamesAllowedMethods) {
  Router r;
  r.Add({"GET", "/a", "A", nullptr});
  r.Add({"POST", "/a", "A2", nullptr});
  r.Add({"POST", "/b", "B", nullptr});
  EXPECT_THROW(r.Add({"POST", "/b", "B", nullptr}), std::invalid_argument);
  EXPECT_EQ(r.Find("POST", "/a").route->name, "A2");
  // A known path with the wrong method yields no route but lists the allowed methods; an unknown
  // path leaves the list empty.
  auto m = r.Find("DELETE", "/a");
  EXPECT_EQ(m.route, nullptr);
  EXPECT_EQ(m.allow, "GET, POST");
  EXPECT_TRUE(r.Find("GET", "/c").allow.empty());
  EXPECT_EQ(r.Listing(), (std::vector<std::string>{"  GET /a", "  POST /a", "  POST /b"}));
}

}  // namespace
}  // namespace ubff::http
