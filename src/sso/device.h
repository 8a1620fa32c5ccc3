// Device classification from the User-Agent with the uap-core rules (compiled into the binary).
// Thread safety: may be called from any thread; the rules are read-only and the cache locks.
#pragma once

#include <string>
#include <string_view>

#include "qix/svc/user/token.pb.h"

namespace ubff::sso {

// The uap-core device and operating-system families; "Other" when no rule gives one.
std::string DeviceFamily(std::string_view user_agent);
std::string OsFamily(std::string_view user_agent);

// iPhone, iPod, iOS, Android: Mobile; iPad: Tablet (the device family is looked up before the
// operating system); anything else: Desktop. Never UnknownDevice.
qix::svc::user::DeviceType GetDeviceFromUserAgent(std::string_view user_agent);

}  // namespace ubff::sso
