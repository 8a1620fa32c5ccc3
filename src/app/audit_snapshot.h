// What the audit event of a request keeps of it once the handler has returned.
#pragma once

#include <memory>
#include <string>

#include "audit/logger.h"
#include "http/message.h"

namespace ubff::app {

// `app_key`: the application the request acted for, when its operation names one.
std::shared_ptr<const audit::RequestSnapshot> AuditSnapshot(const http::Request& req, std::string app_key = {});

}  // namespace ubff::app
