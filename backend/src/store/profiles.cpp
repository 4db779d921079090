// Profiles, onboarding flags, presence and user search.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "domain/unicode_text.h"
#include "store/account_records.h"
#include "domain/catalogue.h"
#include "store/records/accounts.h"
#include "store/records/progression.h"
#include "store/records/matches.h"
#include "store/records/ranked.h"
#include "store/json_writer.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

constexpr std::size_t kSearchResults = 12;

// The members the profile adds to the user record, in the order they are added (a member of
// the record with one of these names takes the added value in its own place).
constexpr std::array<std::string_view, 5> kProfileParts = {"status", "ratings", "recentMatches",
                                                           "onboarding", "progression"};

// The members of a user record as userAnswer() leaves them, as their names and JSON texts:
// erasing the password hash moves the last member into its place.
struct MemberTexts {
  struct Member {
    std::size_t name, value, end;  // offsets in `text`
  };
  std::string text;
  std::vector<Member> members;

  void read(const records::User& user) {
    text.reserve(512);
    members.reserve(16);
    auto add = [&](std::string_view name, auto&& writeValue) {
      Member m;
      m.name = text.size();
      text += name;
      m.value = text.size();
      writeValue();
      m.end = text.size();
      members.push_back(m);
    };
    records::detail::visitMembers(
        user,
        [&](std::string_view name, const auto& field) {
          add(name, [&] { records::detail::write(text, field); });
        },
        [&](std::string_view key, const json::value& value) {
          add(key, [&] { text += json::serialize(value); });
        });
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (this->name(members[i]) != "passwordHash") continue;
      members[i] = members.back();
      members.pop_back();
      break;
    }
  }
  std::string_view name(const Member& m) const {
    return std::string_view(text).substr(m.name, m.value - m.name);
  }
  std::string_view value(const Member& m) const {
    return std::string_view(text).substr(m.value, m.end - m.value);
  }
};

}  // namespace

// --- the text index of users ------------------------------------------------------------------

UserTextIndex::UserTextIndex(Collection& users) : users_(users) { users_.watch(*this); }

// The collection must outlive the index, which holds a reference to it and unregisters here so
// that no change is reported to a destroyed watcher.
UserTextIndex::~UserTextIndex() { users_.unwatch(*this); }

// Just notes the key; refresh does the work later, so many changes between two searches cost one
// update per key. Once a full rebuild is due, single keys add nothing.
void UserTextIndex::keyChanged(std::string_view key) {
  if (!stale_all_) stale_.emplace(key);
}

void UserTextIndex::allChanged() {
  stale_all_ = true;
  stale_.clear();
}

bool UserTextIndex::rowOf(const Collection::Entry& user, Row& row) {
  const records::User& record = Table<records::User>::of(user);
  row.position = user.position;
  row.userId = user.key;
  row.name = domain::lowerText(record.displayName);
  row.address = domain::lowerText(record.emailText());
  return true;
}

bool UserTextIndex::holds(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  return needle.size() <= text.size() &&
         ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// Packs each run of bytes into one number, first byte highest. "abab" with length 2 has the runs
// "ab" and "ba", giving 0x01006162 and 0x01006261; "abc" with length 3 gives 0x616263. A run of
// three stays below 1 << 24, so the marker bit keeps the two kinds apart. Text shorter than the
// length gives no runs.
std::vector<std::uint32_t> UserTextIndex::runsOf(std::string_view text, std::size_t length) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i + length <= text.size(); ++i) {
    std::uint32_t run = length == 2 ? 1u << 24 : 0;  // runs of two apart from those of three
    for (std::size_t k = 0; k < length; ++k) {
      const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + k]));
      run |= byte << (8 * (length - 1 - k));
    }
    out.push_back(run);
  }
  // Repeats must go: list adds the position once per run returned here, and unlist takes out a
  // single occurrence.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool UserTextIndex::list(Runs& runs, std::string_view text, std::uint64_t position) {
  if (position > std::numeric_limits<std::uint32_t>::max()) return false;
  const auto posting = static_cast<std::uint32_t>(position);
  for (std::size_t length : {2, 3}) {
    for (std::uint32_t run : runsOf(text, length)) {
      Postings& p = runs[run];
      // New users come last, so this is nearly always an append.
      p.insert(std::upper_bound(p.begin(), p.end(), posting), posting);
    }
  }
  return true;
}

void UserTextIndex::unlist(Runs& runs, std::string_view text, std::uint64_t position) {
  for (std::size_t length : {2, 3}) {
    for (std::uint32_t run : runsOf(text, length)) {
      auto found = runs.find(run);
      if (found == runs.end()) continue;
      Postings& p = found->second;
      if (auto at = std::lower_bound(p.begin(), p.end(), position);
          at != p.end() && std::uint64_t{*at} == position) {
        p.erase(at);
      }
      if (p.empty()) runs.erase(found);
    }
  }
}

// A text holding the needle has all of its runs, so the shortest list already covers each possible
// hit. For "anna" the runs are "ann" and "nna"; if they list 40 and 3 users, the 3 are returned.
// The reference points into the index and is good until the next refresh.
const UserTextIndex::Postings& UserTextIndex::rarest(const Runs& runs, std::string_view needle) {
  static const Postings kNone;
  const Postings* best = nullptr;
  for (std::uint32_t run : runsOf(needle, std::min<std::size_t>(needle.size(), 3))) {
    auto found = runs.find(run);
    // A run nobody has means that no text can hold the needle.
    if (found == runs.end()) return kNone;
    if (!best || found->second.size() < best->size()) best = &found->second;
  }
  return best ? *best : kNone;
}

const UserTextIndex::Row* UserTextIndex::rowAt(std::uint64_t position) const {
  auto at = std::lower_bound(rows_.begin(), rows_.end(), position,
                             [](const Row& row, std::uint64_t p) { return row.position < p; });
  return at != rows_.end() && at->position == position ? &*at : nullptr;
}

void UserTextIndex::refresh() {
  auto byPosition = [](const Row& row, std::uint64_t position) { return row.position < position; };
  if (stale_all_) {
    stale_all_ = false;
    stale_.clear();
    rows_.clear();
    positions_.clear();
    names_.clear();
    addresses_.clear();
    wide_ = false;
    rows_.reserve(users_.size());
    for (const auto& user : users_) {
      Row row;
      if (!rowOf(user, row)) continue;
      positions_.emplace(row.userId, row.position);
      if (!list(names_, row.name, row.position) || !list(addresses_, row.address, row.position)) {
        wide_ = true;
      }
      rows_.push_back(std::move(row));
    }
    for (Runs* runs : {&names_, &addresses_}) {
      for (auto& [run, postings] : *runs) postings.shrink_to_fit();
    }
    return;
  }
  for (const std::string& key : stale_) {
    const Collection::Entry* user = users_.findEntry(key);
    Row row;
    const bool present = user && rowOf(*user, row);
    // A user keeps his position while stored (also across an undone removal).
    if (auto old = positions_.find(key); old != positions_.end()) {
      auto at = std::lower_bound(rows_.begin(), rows_.end(), old->second, byPosition);
      if (present && at->position == row.position && at->name == row.name &&
          at->address == row.address) {
        continue;  // nothing searched changed (a sign-in, a new avatar, ...)
      }
      unlist(names_, at->name, at->position);
      unlist(addresses_, at->address, at->position);
      rows_.erase(at);
      positions_.erase(old);
    }
    if (!present) continue;
    positions_.emplace(row.userId, row.position);
    if (!list(names_, row.name, row.position) || !list(addresses_, row.address, row.position)) {
      wide_ = true;
    }
    rows_.insert(std::lower_bound(rows_.begin(), rows_.end(), row.position, byPosition),
                 std::move(row));
  }
  stale_.clear();
}

void UserTextIndex::find(std::string_view needle, bool addresses,
                         const std::function<bool(const std::string& userId)>& visit) {
  refresh();
  auto found = [&](const Row& row) {
    return holds(row.name, needle) || (addresses && holds(row.address, needle));
  };
  if (needle.size() < 2 || wide_) {
    for (const Row& row : rows_) {
      if (found(row) && !visit(row.userId)) return;
    }
    return;
  }
  // Every user holding the needle is listed under each of its runs: walk the users of the rarest
  // run among names and of the rarest among addresses together, in store order.
  static const Postings kNone;
  const Postings& byName = rarest(names_, needle);
  const Postings& byAddress = addresses ? rarest(addresses_, needle) : kNone;
  auto a = byName.begin(), b = byAddress.begin();
  while (a != byName.end() || b != byAddress.end()) {
    std::uint64_t position;
    if (b == byAddress.end() || (a != byName.end() && *a < *b)) {
      position = *a++;
    } else {
      position = *b++;
      if (a != byName.end() && *a == position) ++a;
    }
    const Row* row = rowAt(position);
    if (row && found(*row) && !visit(row->userId)) return;
  }
}

// Only the user's own records are visited (through the store's indexes); each is still checked
// in full.
std::string TovekStore::presenceForUser(std::string_view userId) const {
  if (matches_.inRunningMatch(userId)) return "in_match";
  for (const auto& key : ranked_.matchIdsOf(userId)) {
    const records::RankedMatch* ranked = ranked_.findMatch(key);
    if (ranked && isRankedMatchActive(*ranked) && ranked->onRoster(userId)) return "queued";
  }
  if (lobbies_.inFormingLobby(userId)) return "in_lobby";
  return "online";
}

bool TovekStore::tutorialRecommended(const json::object& onboarding, const json::array& recentMatches) {
  auto flag = [&](const char* name) {
    const auto* v = onboarding.if_contains(name);
    return v && truthy(*v);
  };
  return !flag("tutorialCompleted") && !flag("tutorialDismissed") && recentMatches.empty();
}

json::object TovekStore::publicUser(std::string_view userId) const {
  const json::object user = records::toJsonObject(accounts_.require(userId));
  json::object out;
  out["id"] = user.contains("id") ? user.at("id") : json::value(userId);
  out["displayName"] = user.contains("displayName") ? user.at("displayName") : json::value(nullptr);
  if (const auto* avatar = user.if_contains("avatarUrl")) out["avatarUrl"] = *avatar;
  out["status"] = presenceForUser(userId);
  out["authProviders"] = toJsonArray(domain::cleanProviders(providerList(user)));
  out["createdAt"] = user.contains("createdAt") ? user.at("createdAt") : json::value(nullptr);
  return out;
}

json::object TovekStore::profile(std::string_view userId) {
  return json::parse(profileText(userId)).as_object();
}

std::string TovekStore::profileText(std::string_view userId) {
  // The record's members as userAnswer() leaves them, each as its name and text, read first:
  // the parts below may write records back.
  MemberTexts user;
  user.read(accounts_.require(userId));
  // The parts are worked out in the order they are added: onboarding and the progression write
  // their defaults back when a record lacks them.
  const std::string status = presenceForUser(userId);

  // The user's rating entries, one per ranked queue in catalogue order, normalised as every read
  // of ratings is (defaults for queues the user has no entry for yet); kept as text per user.
  std::string ratings = ranked_.ratingsText(userId);

  // The last ten matches, newest first, each as stored (its text kept while it is unchanged).
  std::string recent;
  const std::size_t recentCount = matches_.appendRecentMatchesText(recent, userId);

  json::object onboarding = accounts_.onboardingForUser(userId);
  static const json::array kNoMatches, kSomeMatches{nullptr};
  onboarding["tutorialRecommended"] =
      tutorialRecommended(onboarding, recentCount == 0 ? kNoMatches : kSomeMatches);

  std::string out;
  out.reserve(24 * 1024);
  JsonWriter w(out);
  std::array<bool, kProfileParts.size()> written{};
  auto writePart = [&](std::size_t part) {
    w.key(kProfileParts[part]);
    switch (part) {
      case 0: w.string(status); break;
      case 1: w.text(ratings); break;
      case 2: w.text(recent); break;
      case 3: w.value(onboarding); break;
      default: writeProgression(w, userId); break;
    }
    written[part] = true;
  };
  w.beginObject();
  for (const MemberTexts::Member& member : user.members) {
    const std::string_view name = user.name(member);
    const auto part = std::find(kProfileParts.begin(), kProfileParts.end(), name);
    if (part != kProfileParts.end()) {
      writePart(static_cast<std::size_t>(part - kProfileParts.begin()));
      continue;
    }
    w.key(name);
    w.text(user.value(member));
  }
  for (std::size_t part = 0; part < kProfileParts.size(); ++part) {
    if (!written[part]) writePart(part);
  }
  w.endObject();
  return out;
}

std::string TovekStore::updateProfile(std::string_view userId, const json::object& body) {
  accounts_.require(userId);
  const auto* name = body.if_contains("displayName");
  if (name && (!name->is_string() ||
               domain::utf16Length(name->get_string()) < domain::kDisplayNameMinLength)) {
    throw ServiceError(std::string(domain::kDisplayNameTooShort));
  }
  const auto* avatar = body.if_contains("avatarUrl");
  // Null or the empty text clears the picture; anything else must be a web address.
  const bool clearAvatar =
      avatar && (avatar->is_null() || (avatar->is_string() && avatar->get_string().empty()));
  if (avatar && !clearAvatar &&
      (!avatar->is_string() || !domain::isAvatarAddress(avatar->get_string()))) {
    throw ServiceError(std::string(domain::kInvalidAvatarUrl));
  }
  if (name || avatar) {
    records::User& user = accounts_.edit(userId);
    // Kept as sent (not trimmed), but cut to the length registration keeps: the name is copied
    // into every chat message and friend list that shows it.
    if (name) {
      user.displayName = domain::utf16Prefix(name->get_string(), domain::kDisplayNameMaxLength);
    }
    // The picture comes and goes in the order of changes.
    if (clearAvatar) {
      changeAsStored(user, [](json::object& stored) { stored.erase("avatarUrl"); });
    } else if (avatar) {
      changeAsStored(user, [&](json::object& stored) { stored["avatarUrl"] = *avatar; });
    }
  }
  return profileText(userId);
}

std::string TovekStore::updateOnboarding(std::string_view userId, const json::object& body) {
  accounts_.require(userId);
  records::Onboarding flags = accounts_.onboardingRecord(userId);
  bool changed = false;
  for (auto [name, flag] : {std::pair{"tutorialCompleted", &records::Onboarding::tutorialCompleted},
                            std::pair{"tutorialDismissed", &records::Onboarding::tutorialDismissed}}) {
    const auto* v = body.if_contains(name);
    if (v && v->is_bool()) {
      flags.*flag = json::value(v->get_bool());
      changed = true;
    }
  }
  if (changed) accounts_.putOnboarding(userId, std::move(flags));
  return profileText(userId);
}

json::array TovekStore::searchUsers(std::string_view query,
                                    std::optional<std::string_view> callerId) const {
  // Names match on any part; an address only as a whole (normalised), so that the search never
  // tells who holds an address one only guesses part of. Both in store order.
  const std::string needle = domain::lowerText(query);
  std::vector<std::pair<std::uint64_t, std::string>> found;
  auto positionOf = [&](const std::string& userId) { return accounts_.positionOf(userId); };
  accounts_.findByText(needle, false, [&](const std::string& userId) {
    if (!(callerId && userId == *callerId) && !domain::isDeletedUser(accounts_.require(userId))) {
      found.emplace_back(positionOf(userId), userId);
    }
    return found.size() < kSearchResults;
  });
  if (auto address = domain::normalizeEmail(query)) {
    for (const std::string& userId : accounts_.userIdsWithAddress(*address)) {
      const records::User* record = accounts_.find(userId);
      if (!record || (callerId && userId == *callerId)) continue;
      if (domain::normalizeEmail(record->emailText()) != *address) continue;
      if (std::none_of(found.begin(), found.end(),
                       [&](const auto& f) { return f.second == userId; })) {
        found.emplace_back(positionOf(userId), userId);
      }
    }
    std::sort(found.begin(), found.end());
    if (found.size() > kSearchResults) found.resize(kSearchResults);
  }
  json::array out;
  for (const auto& [position, userId] : found) out.push_back(publicUser(userId));
  return out;
}

}  // namespace tovek::store
