#include "app/id_generator.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace ubff::app {
namespace {

using Unit = std::chrono::duration<int64_t, std::centi>;
constexpr int64_t kTimeLimit = int64_t{1} << 39;
constexpr uint32_t kSequenceMask = 0xff;

}  // namespace

std::vector<IPv4> AllIpAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // getifaddrs lists the addresses family by family; the interfaces' own order is their index.
  struct Found {
    unsigned index;
    IPv4 address;
  };
  std::vector<Found> found;
  for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || !(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK)) continue;
    IPv4 a{};
    if (ifa->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      std::memcpy(a.data(), &in->sin_addr, 4);
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
      if (!IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) continue;
      std::memcpy(a.data(), in6->sin6_addr.s6_addr + 12, 4);
    } else {
      continue;
    }
    if (a[0] == 127) continue;
    found.push_back({if_nametoindex(ifa->ifa_name), a});
  }
  freeifaddrs(list);
  std::stable_sort(found.begin(), found.end(), [](const Found& x, const Found& y) { return x.index < y.index; });
  std::vector<IPv4> out;
  out.reserve(found.size());
  for (const auto& f : found) out.push_back(f.address);
  return out;
}

Result<std::unique_ptr<IdGenerator>> IdGenerator::New(const IdGeneratorConfig& config, Addresses addresses,
                                                      WallClock now) {
  if (config.algorithm != 0) return Fail(Error::Plain("not support algorithm"));
  const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(config.start_timestamp));
  if (start > now()) return Fail(Error::Plain("start time is in the future"));
  uint16_t machine = config.machine_id;
  if (machine == 0) {
    const auto all = addresses();
    if (all.empty()) return Fail(Error::Plain("can't parse ip address"));
    machine = static_cast<uint16_t>(all.front()[2] << 8 | all.front()[3]);
  }
  return std::unique_ptr<IdGenerator>(new IdGenerator(machine, start, std::move(now)));
}

Result<IdGenerator::Reservation> IdGenerator::Reserve() {
  const auto now = now_();
  const int64_t elapsed = std::max<int64_t>(0, std::chrono::floor<Unit>(now - start_).count());
  std::lock_guard lock(mu_);
  bool wrapped = false;
  if (elapsed > last_unit_) {
    last_unit_ = elapsed;
    sequence_ = 0;
  } else {
    // Within the last unit (or the clock went back): the unit goes on; once its 256 ids are
    // used up the next one opens, and whoever opened it waits until it has begun.
    sequence_ = (sequence_ + 1) & kSequenceMask;
    if (sequence_ == 0) {
      ++last_unit_;
      wrapped = true;
    }
  }
  if (last_unit_ >= kTimeLimit) return Fail(Error::Plain("over the time limit"));
  const uint64_t id = static_cast<uint64_t>(last_unit_) << 24 | uint64_t{sequence_} << 16 | machine_id_;
  return Reservation{id, wrapped ? std::max(now, start_ + Unit(last_unit_)) : now};
}

Result<uint64_t> IdGenerator::NextID(const rt::Fiber& fiber) {
  auto r = Reserve();
  if (!r) return Fail(r.error());
  const auto wait = r->usable_at - now_();
  if (wait > wait.zero()) {
    const auto until = rt::Clock::now() + std::chrono::ceil<std::chrono::microseconds>(wait);
    rt::SleepUntil(fiber, std::min(until, fiber.deadline()));
  }
  return r->id;
}

std::string IdToString(uint64_t id) {
  constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  do {
    s.push_back(kDigits[id % 36]);
    id /= 36;
  } while (id != 0);
  std::reverse(s.begin(), s.end());
  return s;
}

}  // namespace ubff::app
