#include "store/account_records.h"

#include <boost/json.hpp>

namespace tovek::store {

namespace json = boost::json;

std::optional<std::string_view> textMember(const json::object& record, std::string_view name) {
  const auto* v = record.if_contains(name);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

bool hasValue(const json::object& record, std::string_view name) {
  const auto* v = record.if_contains(name);
  return v && !v->is_null();
}

std::vector<std::string> providerList(const json::object& user) {
  std::vector<std::string> out;
  const auto* v = user.if_contains("authProviders");
  if (!v || !v->is_array()) return out;
  for (const auto& item : v->get_array()) {
    if (item.is_string()) out.emplace_back(item.get_string());
  }
  return out;
}

json::array toJsonArray(const std::vector<std::string>& items) {
  json::array out;
  for (const auto& s : items) out.emplace_back(s);
  return out;
}

bool truthy(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return false;
    case json::kind::bool_: return v.get_bool();
    case json::kind::int64: return v.get_int64() != 0;
    case json::kind::uint64: return v.get_uint64() != 0;
    case json::kind::double_: return v.get_double() != 0 && v.get_double() == v.get_double();
    case json::kind::string: return !v.get_string().empty();
    default: return true;
  }
}

json::object userAnswer(const records::User& user) {
  json::object out = records::toJsonObject(user);
  out.erase("passwordHash");
  return out;
}

void changeAsStored(records::User& user, const std::function<void(json::object&)>& change) {
  json::value stored = records::toJsonObject(user);
  change(stored.as_object());
  user = *records::User::decode(stored);
}

}  // namespace tovek::store
