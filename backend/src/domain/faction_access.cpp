/*
 * Works out which factions a user may play and brings stored wallets and entitlements into a
 * regular shape. The usual path is to normalise the entitlements, reduce them with the purchased
 * list to owned ids, compute the rotation for the day, and pass both lists to the access
 * functions. Time, user id and id generator come in as arguments, so nothing here reads a clock or
 * a store. The normalisers build new JSON and leave their input unchanged.
 */
#include "domain/faction_access.h"

#include <algorithm>

#include <boost/json.hpp>

#include "domain/progression_tables.h"

namespace tovek::domain {

namespace json = boost::json;

namespace {

// These ids are kept out of the daily pool, so the changing place cannot fall on a faction that is
// already free.
constexpr std::string_view kRotationAnchors[] = {defaultFactionId, "western-kingdoms"};

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Absent, null and non-string members all come back as empty text, which the callers treat as
// missing.
std::string textMember(const json::object& object, std::string_view key) {
  const json::value* v = object.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

bool hasValue(const json::object& object, std::string_view key) {
  const json::value* v = object.if_contains(key);
  return v && !v->is_null();
}

}  // namespace

json::object CrownPack::toJson() const {
  return {{"id", id}, {"crowns", crowns}, {"priceUsdCents", priceUsdCents}, {"label", label}};
}

const std::vector<CrownPack>& crownPacks() {
  // Built on the first call and kept until the program ends, so the pointers given out by
  // findCrownPack stay valid.
  static const std::vector<CrownPack> packs{
      {"crowns_500", 500, 499, "500 Crowns"},
      {"crowns_1200", 1200, 999, "1,200 Crowns"},
      {"crowns_2800", 2800, 1999, "2,800 Crowns"},
  };
  return packs;
}

const CrownPack* findCrownPack(std::string_view id) {
  for (const CrownPack& pack : crownPacks()) {
    if (pack.id == id) return &pack;
  }
  return nullptr;
}

// All 30 table rows are launchable, which leaves a pool of 28 after the two anchors and one place
// to fill, so the choice repeats every 28 days. For day number 20000 the start is 20000 % 28 = 8,
// which is "goblins". Adding, removing or reordering table rows shifts the schedule.
std::vector<std::string> freeRotationFactionIds(std::int64_t epochMs) {
  std::vector<std::string> pool;
  for (const GameFaction* faction : launchableGameFactions()) {
    if (std::find(std::begin(kRotationAnchors), std::end(kRotationAnchors), faction->id) ==
        std::end(kRotationAnchors)) {
      pool.emplace_back(faction->id);
    }
  }
  std::vector<std::string> chosen(std::begin(kRotationAnchors), std::end(kRotationAnchors));
  const auto size = static_cast<std::int64_t>(pool.size());
  if (size > 0) {
    // In C++ the remainder takes the sign of the dividend, so days before 1970 need the second
    // step: -1 % 28 is -1, then 27.
    const std::int64_t start = ((utcDayNumber(epochMs) % size) + size) % size;
    const auto places = static_cast<std::int64_t>(kFreeRotationSize) -
                        static_cast<std::int64_t>(std::size(kRotationAnchors));
    for (std::int64_t i = 0; i < places; ++i) chosen.push_back(pool[(start + i) % size]);
  }
  // Removes the repeats that would appear if the rotation size were raised beyond what the pool
  // can fill.
  return uniqueFactionIds(chosen);
}

bool isAccessible(const GameFaction& faction, const std::vector<std::string>& ownedIds,
                  const std::vector<std::string>& rotation) {
  // Launchability gates both routes, so even an owned faction is inaccessible while its row is not
  // launchable.
  return faction.launchable && (contains(ownedIds, faction.id) || contains(rotation, faction.id));
}

json::object factionAccessRecord(const GameFaction& faction,
                                 const std::vector<std::string>& ownedIds,
                                 const std::vector<std::string>& rotation) {
  const bool owned = contains(ownedIds, faction.id);
  const bool free = faction.launchable && contains(rotation, faction.id);
  return {{"id", faction.id},
          {"owned", owned},
          {"includedInBaseGame", false},
          {"freeRotation", free},
          {"accessible", isAccessible(faction, ownedIds, rotation)},
          {"purchasable", faction.launchable && !owned},
          {"softPrice", factionSoftPrice},
          {"cashSku", factionCashSku(faction.id)}};
}

json::object defaultWallet(const std::string& nowIso) {
  return {{"softCurrency", kNewWalletCrowns},
          {"lifetimeEarned", kNewWalletCrowns},
          {"lifetimePurchased", 0},
          {"updatedAt", nowIso}};
}

json::object normalizeWallet(const json::value& stored, const std::string& nowIso) {
  // Has static storage because the reference below may bind to it. A stored value that is not an
  // object is then read as a wallet with no members.
  static const json::object kEmpty;
  const json::object& in = stored.is_object() ? stored.as_object() : kEmpty;
  const std::int64_t soft = wholeNonNegative(in.if_contains("softCurrency"));
  // An explicit null also takes the balance. A stored {"softCurrency": 120} therefore yields 120
  // earned, 0 purchased and the current time.
  const std::int64_t earned =
      hasValue(in, "lifetimeEarned") ? wholeNonNegative(in.if_contains("lifetimeEarned")) : soft;
  const std::int64_t purchased = wholeNonNegative(in.if_contains("lifetimePurchased"));
  std::string updatedAt = textMember(in, "updatedAt");
  if (updatedAt.empty()) updatedAt = nowIso;
  return {{"softCurrency", soft},
          {"lifetimeEarned", earned},
          {"lifetimePurchased", purchased},
          {"updatedAt", updatedAt}};
}

json::array normalizeEntitlements(const json::value& stored, std::string_view userId,
                                  const std::string& nowIso,
                                  const std::function<std::string()>& newId) {
  json::array out;
  if (!stored.is_array()) return out;
  for (const json::value& item : stored.as_array()) {
    if (!item.is_object()) continue;
    const json::object& in = item.as_object();
    if (textMember(in, "contentType") != "faction") continue;
    const std::string contentId = textMember(in, "contentId");
    if (!isFactionId(contentId)) continue;
    std::string source = textMember(in, "source");
    // The default is filled in before the repeat test, so an entry without a source and one marked
    // "admin_grant" for the same faction count as the same, and the first is kept.
    if (source.empty()) source = "admin_grant";
    const bool repeat = std::any_of(out.begin(), out.end(), [&](const json::value& kept) {
      return textMember(kept.as_object(), "contentId") == contentId &&
             textMember(kept.as_object(), "source") == source;
    });
    if (repeat) continue;

    json::object entry;
    std::string id = textMember(in, "id");
    // The generator is called just for a kept entry that lacks an id; skipped entries use up none.
    entry["id"] = id.empty() ? newId() : id;
    // The caller's user id replaces whatever the stored entry named.
    entry["userId"] = userId;
    entry["contentType"] = "faction";
    entry["contentId"] = contentId;
    entry["source"] = source;
    // Without a string sku the member is left out of the result rather than written as null or
    // empty text.
    if (const json::value* sku = in.if_contains("sku"); sku && sku->is_string()) {
      entry["sku"] = *sku;
    }
    std::string createdAt = textMember(in, "createdAt");
    entry["createdAt"] = createdAt.empty() ? nowIso : createdAt;
    out.emplace_back(std::move(entry));
  }
  return out;
}

std::vector<std::string> ownedFactionIds(const json::value& purchased,
                                         const json::array& entitlements) {
  std::vector<std::string> ids;
  if (purchased.is_array()) {
    for (const json::value& v : purchased.as_array()) {
      if (v.is_string()) ids.emplace_back(v.as_string());
    }
  }
  for (const json::value& e : entitlements) {
    if (!e.is_object()) continue;
    if (textMember(e.as_object(), "contentType") != "faction") continue;
    if (textMember(e.as_object(), "source") == "base_game") continue;
    ids.push_back(textMember(e.as_object(), "contentId"));
  }
  // Unknown ids and the empty text from a missing contentId are dropped here, along with factions
  // that were both purchased and granted.
  return uniqueFactionIds(ids);
}

}  // namespace tovek::domain
