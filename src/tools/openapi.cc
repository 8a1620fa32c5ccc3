// user-api-openapi: writes the API document of the service's routes, as the default configuration
// sets them up, to the file named (or standard output); with --routes, the route listing instead,
// for checks of the document against the table.
#include <boost/json/serialize.hpp>
#include <fstream>
#include <iostream>
#include <string>

#include "app/api_document.h"
#include "app/handler.h"
#include "app/service_context.h"
#include "base/i18n.h"

int main(int argc, char** argv) {
  using namespace ubff;
  const std::string arg = argc > 1 ? argv[1] : "";
  // The texts the service answers with, its own built-in set; no directory of extra languages.
  i18n::Init({});
  // Registration keeps a reference to the context and calls nothing of it.
  app::ServiceContext svc{.Responser = app::RegisterServiceErrorCode({})};
  http::Router router;
  app::RegisterHandlers(router, svc);
  if (arg == "--routes") {
    for (const auto& line : router.Listing()) std::cout << line << "\n";
    return 0;
  }
  const std::string doc = boost::json::serialize(app::ApiDocument(router, svc.Config.SkipCheckHeaderRoutes)) + "\n";
  if (arg.empty()) {
    std::cout << doc;
    return 0;
  }
  std::ofstream out(arg, std::ios::binary | std::ios::trunc);
  out << doc;
  if (!out.flush()) {
    std::cerr << "user-api-openapi: cannot write " << arg << "\n";
    return 1;
  }
  return 0;
}
