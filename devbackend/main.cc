// devbackend: every backend the service calls, in one process, for development and tests.
//   devbackend -f etc/devbackend.yaml
// The configuration keys: Listen (host:port), Redis (host:port), DataDir, Seed (a seed YAML file,
// optional), PasswordHashRounds (PBKDF2 rounds of new password and secret hashes, optional,
// default 1000), MaxFileSize (bytes, optional).
#include <yaml-cpp/yaml.h>

#include <csignal>
#include <fmt/format.h>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "base/log.h"
#include "devbackend/lib/backend.h"
#include "rpc/server_main.h"

namespace ubff {
namespace {

// Throws on a bad file, which Serve turns into a failed start. Unknown keys are refused so that a
// misspelt one, such as "MaxFilesize", is not silently ignored.
devbackend::BackendOptions LoadOptions(const std::string& path) {
  static const std::set<std::string> kKeys = {"Listen", "Redis", "DataDir", "Seed", "PasswordHashRounds", "MaxFileSize"};
  const YAML::Node config = YAML::LoadFile(path);
  if (!config.IsMap()) throw std::runtime_error(path + ": not a map of settings");
  for (const auto& kv : config) {
    const auto key = kv.first.as<std::string>();
    if (!kKeys.contains(key)) throw std::runtime_error(path + ": unknown key " + key);
  }
  for (const char* key : {"Listen", "Redis", "DataDir"}) {
    if (!config[key]) throw std::runtime_error(path + ": " + key + " is required");
  }
  devbackend::BackendOptions o;
  o.listen_address = config["Listen"].as<std::string>();
  o.redis_address = config["Redis"].as<std::string>();
  o.data_dir = config["DataDir"].as<std::string>();
  // An absent optional key leaves the BackendOptions default in place.
  if (config["Seed"]) o.seed_file = config["Seed"].as<std::string>();
  if (config["PasswordHashRounds"]) o.password_hash_rounds = config["PasswordHashRounds"].as<int>();
  if (config["MaxFileSize"]) o.max_file_size = config["MaxFileSize"].as<uint64_t>();
  return o;
}

// Flushes because the process is about to end; the 1 it returns becomes the result of Serve.
int Fatal(const std::string& message) {
  logging::Error(message);
  logging::Flush();
  return 1;
}

// Runs until one of `signals` arrives, and returns 2 for bad arguments, 1 for a failed start and 0
// after a stop by signal. The signals must already be blocked when it is called, as sigwait
// requires; otherwise their default action could end the process before Shutdown runs.
int Serve(int argc, char** argv, const sigset_t& signals) {
  std::string config_path = "etc/devbackend.yaml";
  if (argc == 3 && std::string(argv[1]) == "-f") {
    config_path = argv[2];
  } else if (argc != 1) {
    std::cerr << "usage: devbackend [-f the config file]\n";
    return 2;
  }

  devbackend::BackendOptions options;
  std::unique_ptr<devbackend::Backend> backend;
  try {
    options = LoadOptions(config_path);
    backend = std::make_unique<devbackend::Backend>(options);
  } catch (const std::exception& e) {
    return Fatal(fmt::format("devbackend failed to start: {}", e.what()));
  }
  // Cutting at the last colon keeps an IPv6 host whole: "[::1]:8080" gives "[::1]". The port is
  // asked of the backend, not read from the setting.
  const std::string host = options.listen_address.substr(0, options.listen_address.rfind(':'));
  logging::Info(fmt::format("devbackend listening on {}:{}", host, backend->port()));

  int sig = 0;
  sigwait(&signals, &sig);
  logging::Info(fmt::format("devbackend stopping on signal {}", sig));
  backend->Shutdown();
  logging::Flush();
  return 0;
}

}  // namespace
}  // namespace ubff

int main(int argc, char** argv) { return ubff::rpc::RunServerMain(argc, argv, ubff::Serve); }
