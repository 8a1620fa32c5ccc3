/*
 * Reads and writes the settings of type "Security" through the settings service, holding no state
 * between calls. The single-value readers fetch one key with GetSetting, parse its text and pick
 * out one member. The whole-set functions go through ListStored, which gathers the stored settings
 * into one JSON object under their keys. WriteSecuritySettings uses that object as the base for a
 * merge and upserts just the settings present in the update, while ReadSecuritySettings binds it
 * directly to a record.
 */
#include "shared/security_settings.h"

#include <algorithm>
#include <limits>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "app/service_context.h"
#include "http/binder.h"
#include "http/record_merge.h"
#include "qix/svc/settings/settings.grpc.pb.h"
#include "shared/operator_id.h"

namespace ubff::shared {
namespace {

namespace pb = qix::svc::settings;

// A member of a stored document; nullptr when the text is not a JSON object holding it.
const boost::json::value* Member(const boost::json::value& doc, std::string_view key) {
  if (!doc.is_object()) return nullptr;
  const boost::json::value* v = doc.get_object().if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

boost::json::value ParseOrNull(std::string_view text) {
  boost::system::error_code ec;
  // The error_code overload reports bad text through ec instead of throwing. The null returned
  // then makes Member give nullptr, so an empty or broken stored text ends as T{} in MemberOrZero.
  boost::json::value v = boost::json::parse(text, ec);
  return ec ? boost::json::value() : v;
}

// A member's value with the record decoder, or T{} when it is missing or does not fit.
template <class T>
T MemberOrZero(const boost::json::value& doc, std::string_view key) {
  T out{};
  const boost::json::value* v = Member(doc, key);
  // FromJson returns an error that tests true on failure. A fresh T{} is returned then, so nothing
  // a failed decode left in out reaches the caller.
  if (!v || rec::detail::FromJson(out, *v, key)) return T{};
  return out;
}

// What a stored value is taken as when the whole set is read: an object (or null) as it is, a
// JSON string decoded, anything else as its text without surrounding quotes.
boost::json::value TakeStored(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  // Numbers, booleans and arrays also parse, but fall through to be kept as text: true becomes the
  // string "true" and [1] the string "[1]".
  if (!ec && (v.is_object() || v.is_null() || v.is_string())) return v;
  auto begin = text.find_first_not_of('"');
  // Empty text and text made up of quotes alone both end here, before begin is used as an offset.
  if (begin == std::string_view::npos) return boost::json::string();
  // For the unterminated text "abc with one leading quote, begin is 1 and the last other character
  // is at 3, so the length is 3 + 1 - 1 = 3 and abc remains.
  return boost::json::string(text.substr(begin, text.find_last_not_of('"') + 1 - begin));
}

// The stored set, each value taken as above, under its key.
Result<boost::json::value> ListStored(const app::Ctx& ctx) {
  pb::ListSettingsByTypeRequest req;
  req.set_type(std::string(kSecuritySettingType));
  auto resp = ctx.svc.SettingsRpc->Call(ctx.call, &pb::SettingsService::Stub::async::ListSettingsByType, req);
  if (!resp) return Fail(resp.error());
  boost::json::object stored;
  // If the service lists a key twice, the later entry replaces the earlier one.
  for (const auto& s : resp->settings()) stored[s.key()] = TakeStored(s.value());
  return boost::json::value(std::move(stored));
}

}  // namespace

Result<std::string> GetSetting(const app::Ctx& ctx, std::string_view type, std::string_view key) {
  pb::GetSettingByKeyRequest req;
  req.set_type(std::string(type));
  req.set_key(std::string(key));
  auto resp = ctx.svc.SettingsRpc->Call(ctx.call, &pb::SettingsService::Stub::async::GetSettingByKey, req);
  if (!resp) return Fail(resp.error());
  // mutable_setting creates an empty setting when the answer has none, which is what yields ""
  // here. The text is moved out because resp ends with this call.
  return std::move(*resp->mutable_setting()->mutable_value());
}

uint64_t CookieExpireIn(std::string_view stored_value) {
  return MemberOrZero<uint64_t>(ParseOrNull(stored_value), "cookie_expire_in");
}

Result<uint64_t> GetCookieExpirationSettings(const app::Ctx& ctx) {
  auto value = GetSetting(ctx, kSecuritySettingType, kCookieSettings);
  if (!value) return Fail(value.error());
  return CookieExpireIn(*value);
}

Result<int64_t> GetAccessTokenExpire(const app::Ctx& ctx) {
  auto seconds = GetCookieExpirationSettings(ctx);
  if (!seconds) return Fail(seconds.error());
  if (*seconds == 0) return ctx.svc.Config.AccessExpire;
  // The cap must come before the cast: a stored value above the int64_t maximum would otherwise
  // turn into a negative lifetime.
  return static_cast<int64_t>(std::min<uint64_t>(*seconds, std::numeric_limits<int64_t>::max()));
}

Result<bool> GetForceChangePwdSettings(const app::Ctx& ctx) {
  auto value = GetSetting(ctx, kSecuritySettingType, kLoginSettings);
  if (!value) return Fail(value.error());
  return MemberOrZero<bool>(ParseOrNull(*value), "force_update_pwd");
}

Result<LoginAnomalyDetection> GetLoginAnomalyDetectionSettings(const app::Ctx& ctx) {
  constexpr std::string_view key = "login_anomaly_detection";
  auto value = GetSetting(ctx, kSecuritySettingType, kLoginSettings);
  if (!value) return Fail(value.error());
  const boost::json::value doc = ParseOrNull(*value);
  const boost::json::value* member = Member(doc, key);
  // A JSON null ends here too, since Member treats it as missing. There is no zero fallback as in
  // the other readers.
  if (!member) return Fail(Error::Plain("login_settings has no login_anomaly_detection"));
  LoginAnomalyDetection out;
  if (auto e = rec::detail::FromJson(out, *member, key)) return Fail(Error::Plain("decode login_anomaly_detection: " + *e));
  return out;
}

Status WriteSecuritySettings(const app::Ctx& ctx, const SecuritySettings& updates, const boost::json::value& sent,
                             std::string_view oper_id) {
  // The null pointer only selects the Fields overload for this record and is never dereferenced.
  constexpr auto kFields = Fields(static_cast<const SecuritySettings*>(nullptr));
  bool any = false;
  std::apply([&](const auto&... f) { ((any = any || (updates.*f.member).has_value()), ...); }, kFields);
  SecuritySettings merged;
  if (any) {
    auto stored = ListStored(ctx);
    // Giving up here protects the stored data: a merge onto an empty base would write zeros over
    // members the update did not name.
    if (!stored) return Fail(stored.error());
    // What does not fit counts as never stored, as the single-value readers see it.
    std::apply([&](const auto&... f) {
      ((merged.*f.member = MemberOrZero<std::decay_t<decltype(merged.*f.member)>>(*stored, f.key)), ...);
    }, kFields);
  }
  // The decoded updates cannot tell a member left out from one sent as zero, so the merge also
  // needs the raw JSON. With {"login_settings":{"force_update_pwd":true}}, updates holds a zeroed
  // login_anomaly_detection that sent does not name, and the stored one is kept.
  if (sent.is_object()) rec::MergeNamed(merged, updates, sent.get_object());

  const std::string by = shared::OperatorIdOrEmpty(oper_id);
  pb::BatchUpsertSettingsRequest req;
  auto add = [&](const auto& f) {
    // The test is on updates, not merged, because merged also holds stored settings the update
    // left out. Writing those back could undo another writer's change to them.
    if (!(updates.*f.member)) return;
    pb::Setting* s = req.add_settings();
    s->set_type(std::string(kSecuritySettingType));
    s->set_key(std::string(f.key));
    s->set_value(boost::json::serialize(rec::detail::ToJsonValue((merged.*f.member).value())));
    s->set_create_by(by);
    s->set_update_by(by);
    ctx.log.Debugf("update security setting, key: {}, value: {}, updateBy: {}", s->key(), s->value(), oper_id);
  };
  std::apply([&](const auto&... f) { (add(f), ...); }, kFields);
  auto resp = ctx.svc.SettingsRpc->Call(ctx.call, &pb::SettingsService::Stub::async::BatchUpsertSettings, req);
  if (!resp) return Fail(resp.error());
  return {};
}

Result<SecuritySettings> ReadSecuritySettings(const app::Ctx& ctx) {
  auto stored = ListStored(ctx);
  if (!stored) return Fail(stored.error());
  SecuritySettings out;
  // ListStored builds an object on success, so get_object needs no check. One value that does not
  // fit fails the whole read, whereas WriteSecuritySettings drops it and goes on.
  if (auto e = rec::detail::BindJsonRecord(out, stored->get_object())) return Fail(Error::Plain(std::move(*e)));
  return out;
}

}  // namespace ubff::shared
