// A YAML configuration with every required key set, to vary one thing at a time.
#pragma once

#include <string>
#include <string_view>

namespace ubff::config::config_test {

inline constexpr std::string_view kRequiredYaml =
    "Name: svc\nPort: 8080\nDomainUrl: https://u\nManageDomainUrl: https://m\n"
    "PasswordPrivateKey: a2V5\n";

// kRequiredYaml where the lines of `changes` replace the required lines of the same key and
// its other lines are added at the end. Each line of `changes` ends with "\n".
inline std::string RequiredYaml(std::string_view changes = {}) {
  std::string out;
  std::string_view rest = kRequiredYaml;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n') + 1);
    rest.remove_prefix(line.size());
    const std::string_view key = line.substr(0, line.find(':') + 1);
    const bool replaced =
        changes.starts_with(key) || changes.find("\n" + std::string(key)) != std::string_view::npos;
    if (!replaced) out += line;
  }
  return out + std::string(changes);
}

// kRequiredYaml without the line of `key`.
inline std::string RequiredYamlWithout(std::string_view key) {
  std::string out;
  std::string_view rest = kRequiredYaml;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n') + 1);
    rest.remove_prefix(line.size());
    if (!line.starts_with(std::string(key) + ":")) out += line;
  }
  return out;
}

}  // namespace ubff::config::config_test
