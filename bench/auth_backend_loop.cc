// The backend work of one authentication check, done by a bare client in a loop: the token GET,
// the settings read, the EXPIRE, and the account-info GET and SET. It is the yardstick for the
// authentication route: how fast the same calls go without the HTTP service in between.
//
// usage: bench_auth_backend_loop REDIS_ADDR BACKEND_ADDR TOKEN THREADS SECONDS
#include <grpcpp/create_channel.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "backend_loop.h"
#include "base/encoding.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "redis/client.h"
#include "rt/runtime.h"

int main(int argc, char** argv) {
  using namespace ubff;
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s REDIS_ADDR BACKEND_ADDR TOKEN THREADS SECONDS\n", argv[0]);
    return 2;
  }
  config::RedisConf rc;
  rc.host = argv[1];
  const int threads = std::atoi(argv[4]);
  rc.poolSize = threads;
  // Its connections multiplex the loop threads' commands, as the service's do.
  rt::Runtime runtime({.io_threads = 2, .compute_threads = 1});
  auto redis = redis::NewRedisClient(rc, runtime);
  if (!redis) {
    std::fprintf(stderr, "redis: %s\n", redis.error().Text().c_str());
    return 1;
  }
  auto channel = grpc::CreateChannel(argv[2], grpc::InsecureChannelCredentials());
  auto settings = qix::svc::settings::SettingsService::NewStub(channel);
  const std::string token_key = std::string("wuvo:user:token:") + argv[3];
  const auto duration = std::chrono::seconds(std::atoi(argv[5]));

  bench::RunBackendLoop(threads, duration, [&] {
    auto id = (*redis)->Get(rt::Fiber::Thread(), token_key);
    if (!id || !*id) return false;
    grpc::ClientContext cc;
    cc.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
    qix::svc::settings::GetSettingByKeyRequest req;
    req.set_type("Security");
    req.set_key("cookie_settings");
    qix::svc::settings::GetSettingByKeyResponse resp;
    if (!settings->GetSettingByKey(&cc, req, &resp).ok()) return false;
    (void)(*redis)->Expire(rt::Fiber::Thread(), token_key, std::chrono::seconds(1800));
    const std::string info_key = "wuvo:braskid:info:" + Base64Encode(**id, false);
    auto info = (*redis)->Get(rt::Fiber::Thread(), info_key);
    if (info && *info) (void)(*redis)->SetEx(rt::Fiber::Thread(), info_key, **info, std::chrono::seconds(1800));
    return true;
  });
  return 0;
}
