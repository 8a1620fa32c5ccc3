// Sorts User-Agents into Mobile, Tablet and Desktop. The embedded rules are compiled once, on
// first use, and tried in order with PCRE2; the family found is looked up in a short table, first
// for the device and then for the operating system. Answers are kept in one cache shared by all
// threads. The macro has to stand before pcre2.h is included, which uses it to map its generic
// names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "sso/device.h"

#include <pcre2.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/embedded.h"
#include "base/log.h"

namespace ubff::sso {
namespace {

using qix::svc::user::DeviceType;

struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context* m) const { pcre2_match_context_free(m); }
};

// One uap-core rule: the first rule whose pattern is found in the User-Agent names the family,
// by its replacement ($1..$9 standing for groups) or else by its first group.
struct Rule {
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  std::string replacement;
};

struct Rules {
  std::vector<Rule> device;
  std::vector<Rule> os;
  // Starts at 1 for the whole match and grows to the largest need of both lists, so one size of
  // match data fits every rule.
  uint32_t max_pairs = 1;
  // Bounds the backtracking a hostile User-Agent can cause; a rule that hits it does not match.
  std::unique_ptr<pcre2_match_context, MatchContextDeleter> limits;
};

// Keeps the order of the list, because Family stops at the first rule that matches. max_pairs is
// raised, never lowered, so both lists can share it.
std::vector<Rule> Compile(const YAML::Node& list, const char* replacement_key, uint32_t& max_pairs) {
  std::vector<Rule> rules;
  for (const auto& node : list) {
    const auto pattern = node["regex"].as<std::string>();
    uint32_t flags = 0;
    if (node["regex_flag"] && node["regex_flag"].as<std::string>() == "i") flags |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    std::unique_ptr<pcre2_code, CodeDeleter> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset, nullptr));
    if (!code) {
      logging::Error("uap-core rule does not compile, skipped", {{"regex", pattern}});
      continue;
    }
    pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);  // without JIT it still matches, slower
    uint32_t groups = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
    // Pair 0 is the whole match, so a pattern with 2 groups needs 3 pairs.
    max_pairs = std::max(max_pairs, groups + 1);
    const YAML::Node replacement = node[replacement_key];
    rules.push_back(Rule{std::move(code), replacement ? replacement.as<std::string>() : std::string("$1")});
  }
  return rules;
}

const Rules& TheRules() {
  // The language runs this initializer once even when several threads arrive together; afterwards
  // the rules are only read.
  static const Rules rules = [] {
    const YAML::Node root = YAML::Load(std::string(UapCoreRegexes().front().data));
    Rules r;
    r.device = Compile(root["device_parsers"], "device_replacement", r.max_pairs);
    r.os = Compile(root["os_parsers"], "os_replacement", r.max_pairs);
    r.limits.reset(pcre2_match_context_create(nullptr));
    pcre2_set_match_limit(r.limits.get(), 1'000'000);
    return r;
  }();
  return rules;
}

// The replacement with $N filled from the match (an unset group gives nothing), trimmed.
std::string Substitute(std::string_view tmpl, std::string_view subject, const PCRE2_SIZE* ovector, int pairs) {
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '$' && i + 1 < tmpl.size() && tmpl[i + 1] >= '0' && tmpl[i + 1] <= '9') {
      // A single digit is read, so "$12" means group 1 followed by a "2".
      int n = tmpl[++i] - '0';
      // PCRE2 returns one more than the highest group that matched, so groups from pairs upward
      // took no part. With "iPhone $1" and group 1 unset, the text is "iPhone " and the trim below
      // leaves "iPhone".
      if (n < pairs && ovector[2 * n] != PCRE2_UNSET) out.append(subject.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n]));
    } else {
      out.push_back(tmpl[i]);
    }
  }
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto begin = out.find_first_not_of(kSpace);
  if (begin == std::string::npos) return {};
  return out.substr(begin, out.find_last_not_of(kSpace) + 1 - begin);
}

std::string Family(const std::vector<Rule>& rules, std::string_view ua) {
  const Rules& all = TheRules();
  // Matching writes into this block, so each call makes its own while threads share the compiled
  // rules.
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(pcre2_match_data_create(all.max_pairs, nullptr));
  // An empty view may hold a null pointer, so a real empty string is passed instead.
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(ua.empty() ? "" : ua.data());
  for (const auto& rule : rules) {
    int pairs = pcre2_match(rule.code.get(), subject, ua.size(), 0, 0, md.get(), all.limits.get());
    if (pairs <= 0) continue;  // no match, or a limit was hit
    std::string family = Substitute(rule.replacement, ua, pcre2_get_ovector_pointer(md.get()), pairs);
    // A match ends the search even when its replacement comes out empty; later rules are not
    // tried.
    return family.empty() ? "Other" : family;
  }
  return "Other";
}

std::optional<DeviceType> FromTable(std::string_view family) {
  if (family == "iPhone" || family == "iOS" || family == "Android" || family == "iPod") return qix::svc::user::Mobile;
  if (family == "iPad") return qix::svc::user::Tablet;
  return std::nullopt;
}

// The order matters for an iPad: its device family gives Tablet, while a system family of iOS
// would give Mobile.
DeviceType Classify(std::string_view ua) {
  if (auto t = FromTable(DeviceFamily(ua))) return *t;
  if (auto t = FromTable(OsFamily(ua))) return *t;
  return qix::svc::user::Desktop;
}

// A parse costs tens of microseconds and User-Agents repeat, so answers are kept; when the map
// is full it starts over, which bounds its memory whatever clients send.
class Cache {
 public:
  std::optional<DeviceType> Find(std::string_view ua) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(ua);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  void Put(std::string_view ua, DeviceType type) {
    // Longer User-Agents are still classified, only anew on each call. With the entry limit this
    // caps the key text at 4096 times 1024 bytes, or 4 MiB.
    if (ua.size() > kMaxKeyBytes) return;
    std::lock_guard lock(mu_);
    if (map_.size() >= kMaxEntries) map_.clear();
    // If another thread stored the same User-Agent meanwhile, emplace leaves that entry, which
    // holds the same answer.
    map_.emplace(ua, type);
  }

 private:
  static constexpr size_t kMaxEntries = 4096;
  static constexpr size_t kMaxKeyBytes = 1024;
  struct Hash {
    using is_transparent = void;
    // Together with is_transparent and equal_to<> this lets Find look up a string_view without
    // building a string.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  mutable std::mutex mu_;
  std::unordered_map<std::string, DeviceType, Hash, std::equal_to<>> map_;
};

}  // namespace

std::string DeviceFamily(std::string_view user_agent) { return Family(TheRules().device, user_agent); }
std::string OsFamily(std::string_view user_agent) { return Family(TheRules().os, user_agent); }

DeviceType GetDeviceFromUserAgent(std::string_view user_agent) {
  static Cache cache;
  if (auto hit = cache.Find(user_agent)) return *hit;
  // Runs without the cache's lock, so a slow parse does not hold up other threads; two of them may
  // parse the same User-Agent at once.
  DeviceType type = Classify(user_agent);
  cache.Put(user_agent, type);
  return type;
}

}  // namespace ubff::sso
