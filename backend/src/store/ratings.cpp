// Rating lists per user (the ranked store's: read, completed, written back, as the profile's
// text) and the two rating updates of an accepted match report: ranked Elo with a performance
// adjustment in team games, and Hero Survival. The rules of one entry are in domain/ratings.h.
#include <algorithm>
#include <cmath>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include "domain/catalogue.h"
#include "domain/errors.h"
#include "domain/ratings.h"
#include "store/match_fields.h"
#include "store/ranked_store.h"
#include "store/rating_numbers.h"
#include "store/records/matches.h"
#include "store/records/ranked.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;
using domain::defaultRating;
using domain::kDefaultElo;
using domain::normalizeRating;
using domain::ratingNumbersFrom;
using fields::roundHalfUp;
using records::Number;
using records::RatingEntry;
using records::RatingList;

namespace {

// applyResult keeps both ratings from falling below this.
constexpr std::int64_t kRatingFloor = 100;
constexpr std::string_view kHeroSurvivalQueue = "hero_survival_coop";

double numberOr(const json::object& o, std::string_view name, double fallback) {
  return fields::number(o, name).value_or(fallback);
}

// The rating change of one player: `startElo` and `startAdjusted` before the result, `after` the
// entry with it.
json::object snapshotOf(std::string_view userId, std::int64_t startElo, std::int64_t startAdjusted,
                        const RatingEntry& after) {
  const std::int64_t endElo = after.elo.toInt();
  const std::int64_t endAdjusted = after.adjustedElo.toInt();
  return {{"userId", userId},
          {"matchStartElo", startElo},
          {"matchEndElo", endElo},
          {"eloDelta", endElo - startElo},
          {"matchStartAdjustedElo", startAdjusted},
          {"matchEndAdjustedElo", endAdjusted},
          {"adjustedEloDelta", endAdjusted - startAdjusted}};
}

// One rated result on a normalised entry: counts, both ratings with their floor, tier.
void applyResult(RatingEntry& entry, bool won, std::int64_t eloDelta, std::int64_t adjustedDelta) {
  Number& count = won ? entry.wins : entry.losses;
  count = count.toInt() + 1;
  entry.gamesPlayed = entry.wins.toInt() + entry.losses.toInt() + entry.abandons.toInt();
  const std::int64_t elo = std::max(kRatingFloor, entry.elo.toInt() + eloDelta);
  const std::int64_t adjusted = std::max(kRatingFloor, entry.adjustedElo.toInt() + adjustedDelta);
  entry.elo = elo;
  entry.adjustedElo = adjusted;
  entry.mmr = elo;
  entry.lastDelta = eloDelta;
  entry.lastAdjustedDelta = adjustedDelta;
  entry.visibleTier = domain::tierForElo(static_cast<double>(adjusted));
}

// The position is also the index into the list from ratingsForUser, which has the same order. An
// unknown queue gives the size of the list, which callers must not use as an index.
std::size_t queuePosition(std::string_view queueId) {
  for (std::size_t i = 0; i < domain::rankedQueueIds.size(); ++i) {
    if (domain::rankedQueueIds[i] == queueId) return i;
  }
  return domain::rankedQueueIds.size();
}

// The player's record in the report's `players`, or null.
const json::object* reportPlayer(const json::object& report, std::string_view userId) {
  for (const json::value& p : fields::array(report, "players")) {
    if (p.is_object() && fields::text(p.get_object(), "userId") == userId) return &p.get_object();
  }
  return nullptr;
}

}  // namespace

// --- entries kept as records ------------------------------------------------------------------
// The rules of domain/ratings.h over records::RatingEntry: the same numbers, and normalising to
// the same text, as the JSON the entry is stored as. An item of a stored list that did not read
// as an entry (a number stored as text, say) is kept as its JSON and read by the JSON rules.

namespace {

// A number member as readNumber reads the stored JSON: none when the entry does not hold it (a
// member the stored entry lacked) or it is no finite number.
std::optional<double> numberOf(const RatingEntry& e, Number RatingEntry::*member) {
  if (!records::writes(e, member)) return std::nullopt;
  const double value = (e.*member).toDouble();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The member of a name domain::ratingNumbersOfNumbers reads (it reads only these).
Number RatingEntry::*numberMember(std::string_view name) {
  if (name == "elo") return &RatingEntry::elo;
  if (name == "adjustedElo") return &RatingEntry::adjustedElo;
  if (name == "mmr") return &RatingEntry::mmr;
  if (name == "wins") return &RatingEntry::wins;
  if (name == "losses") return &RatingEntry::losses;
  return &RatingEntry::abandons;
}

// domain::defaultRating as an entry.
RatingEntry freshRating(std::string_view queueId) {
  RatingEntry e;
  e.queueId = queueId;
  e.seasonId = "season-0";
  e.visibleTier = "Unranked";
  e.elo = kDefaultElo;
  e.adjustedElo = kDefaultElo;
  e.mmr = kDefaultElo;
  e.wins = 0;
  e.losses = 0;
  e.abandons = 0;
  e.gamesPlayed = 0;
  e.lastDelta = 0;
  e.lastAdjustedDelta = 0;
  return e;
}

// domain::normalizeRating of an entry: every member set, so every member is written (in the
// place it was stored, the ones the entry lacked after them in declaration order, which is the
// order normalizeRating appends them in).
RatingEntry normalizedRating(RatingEntry e, std::string_view queueId) {
  const RatingNumbers n = ratingNumbersOf(e);
  const std::int64_t played = roundHalfUp(std::max(static_cast<double>(n.wins + n.losses + n.abandons),
                                                   numberOf(e, &RatingEntry::gamesPlayed).value_or(0)));
  const std::int64_t lastDelta = roundHalfUp(numberOf(e, &RatingEntry::lastDelta).value_or(0));
  const std::int64_t lastAdjustedDelta =
      roundHalfUp(numberOf(e, &RatingEntry::lastAdjustedDelta).value_or(0));
  if (e.queueId.empty()) e.queueId = queueId;
  if (e.seasonId.empty()) e.seasonId = "season-0";
  if (e.visibleTier.empty() || e.visibleTier == "Unranked") {
    e.visibleTier = domain::tierForElo(static_cast<double>(n.adjustedElo));
  }
  e.elo = n.elo;
  e.adjustedElo = n.adjustedElo;
  e.mmr = n.elo;
  e.wins = n.wins;
  e.losses = n.losses;
  e.abandons = n.abandons;
  e.gamesPlayed = played;
  e.lastDelta = lastDelta;
  e.lastAdjustedDelta = lastAdjustedDelta;
  e.layout.missing = 0;
  return e;
}

// The first item of a stored list that is an entry of `queueId` (the first object whose
// `queueId` is that text, as the JSON rules find it): an entry, or an item kept as its JSON.
struct Found {
  const RatingEntry* entry = nullptr;
  const json::object* kept = nullptr;
  explicit operator bool() const { return entry || kept; }
};

Found findRating(const RatingList* stored, std::string_view queueId) {
  if (!stored) return {};
  for (const auto& item : stored->items) {
    if (const RatingEntry* e = item.get()) {
      if (e->queueId == queueId) return {e, nullptr};
    } else if (const json::object* o = item.kept()->if_object()) {
      if (fields::text(*o, "queueId") == queueId) return {nullptr, o};
    }
  }
  return {};
}

// normalizeRating of what was found, as an entry (a normalised kept item reads as one).
RatingEntry normalizedRating(const Found& found, std::string_view queueId) {
  if (found.entry) return normalizedRating(*found.entry, queueId);
  return *records::readPart<RatingEntry>(normalizeRating(*found.kept, queueId));
}

RatingNumbers numbersOfFound(const Found& found) {
  if (found.entry) return ratingNumbersOf(*found.entry);
  if (found.kept) return ratingNumbers(*found.kept);
  static const RatingNumbers fresh = ratingNumbersOf(freshRating(domain::rankedQueueIds[0]));
  return fresh;
}

// Normalised entries of a stored list, one per queue in queue order (a missing queue gets a
// fresh entry); entries of unknown queues are dropped.
RatingList completeRatingList(const RatingList* stored) {
  RatingList out;
  out.items.reserve(domain::rankedQueueIds.size());
  for (std::string_view queue : domain::rankedQueueIds) {
    const Found found = findRating(stored, queue);
    out.append(found ? normalizedRating(found, queue) : freshRating(queue));
  }
  return out;
}

// Whether `n` is the integer `wanted` as normalizeRating writes it (an int64).
bool isInteger(const Number& n, std::int64_t wanted) {
  return n.kind() == Number::Kind::Int && n.toInt() == wanted;
}

// Whether normalizedRating(entry, queueId) would give `entry` back unchanged: every member is
// written and holds what it would set. (False only costs the full normalisation.)
bool isNormalRating(const RatingEntry& e, std::string_view queueId) {
  if (e.layout.missing != 0 || e.queueId != queueId || e.seasonId.empty() ||
      e.visibleTier.empty() || e.visibleTier == "Unranked") {
    return false;
  }
  const RatingNumbers n = ratingNumbersOf(e);
  const std::int64_t played = roundHalfUp(std::max(static_cast<double>(n.wins + n.losses + n.abandons),
                                                   numberOf(e, &RatingEntry::gamesPlayed).value_or(0)));
  return isInteger(e.elo, n.elo) && isInteger(e.adjustedElo, n.adjustedElo) &&
         isInteger(e.mmr, n.elo) && isInteger(e.wins, n.wins) && isInteger(e.losses, n.losses) &&
         isInteger(e.abandons, n.abandons) && isInteger(e.gamesPlayed, played) &&
         isInteger(e.lastDelta, roundHalfUp(e.lastDelta.toDouble())) &&
         isInteger(e.lastAdjustedDelta, roundHalfUp(e.lastAdjustedDelta.toDouble()));
}

// Whether completeRatingList(stored) would give the stored list back: one normal entry per
// queue, in queue order.
bool isCompleteRatingList(const RatingList* stored) {
  if (!stored || stored->items.size() != domain::rankedQueueIds.size()) return false;
  for (std::size_t q = 0; q < domain::rankedQueueIds.size(); ++q) {
    const RatingEntry* e = stored->items[q].get();
    if (!e || !isNormalRating(*e, domain::rankedQueueIds[q])) return false;
  }
  return true;
}

}  // namespace

RatingNumbers ratingNumbersOf(const RatingEntry& entry) {
  return domain::ratingNumbersOfNumbers(
      [&](std::string_view name) { return numberOf(entry, numberMember(name)); });
}

QueueRatingNumbers ratingNumbersOfList(const RatingList& stored) {
  QueueRatingNumbers out;
  for (std::size_t q = 0; q < out.size(); ++q) {
    out[q] = numbersOfFound(findRating(&stored, domain::rankedQueueIds[q]));
  }
  return out;
}

RatingList RankedStore::ratings(std::string_view userId) {
  Table<RatingList> table(userRatings_);
  const RatingList* stored = table.find(userId);
  // A list stored complete (every list once it has been read) is its own answer.
  if (isCompleteRatingList(stored)) return *stored;
  RatingList list = completeRatingList(stored);
  // Written back unless the stored list is the same document (members in another order, say).
  if (!stored || stored->toJson() != list.toJson()) table.put(userId, list);
  return list;
}

json::array RankedStore::ratingsForUser(std::string_view userId) {
  json::value list = ratings(userId).toJson();
  return std::move(list.as_array());
}

void RankedStore::putRatings(std::string_view userId, RatingList ratings) {
  Table<RatingList>(userRatings_).put(userId, std::move(ratings));
}

void RankedStore::putRatings(std::string_view userId, const json::array& ratings) {
  userRatings_.put(userId, ratings);
}

json::value RankedStore::storedRatings(std::string_view userId) const {
  json::value scratch;  // a packed list is not kept decoded
  const json::value* stored = userRatings_.read(userId, scratch);
  return stored ? *stored : json::value(nullptr);
}

namespace {

// The members of a rating entry that its numbers are read from.
constexpr std::array<std::string_view, 6> kNumberMembers = {"elo",  "mmr",    "adjustedElo",
                                                            "wins", "losses", "abandons"};

// Reads a stored rating list from its text: for each entry (an object in the top-level array)
// its queueId and the members of kNumberMembers as the document would hold them (the last of
// repeated keys, as parsing keeps it; an object or array as an empty object, which no rule reads
// as a number), and for each queue the numbers of the first entry naming it.
class RatingListReader {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  QueueRatingNumbers numbers{};
  bool isList = false;
  bool found(std::size_t queue) const { return found_[queue]; }
  // Ready for the next document.
  void start() {
    isList = false;
    found_ = {};
    depth_ = 0;
    slot_ = Slot::None;
    key_.clear();
    text_.clear();
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_array_begin(boost::system::error_code&) {
    if (depth_ == 0) isList = true;
    return container();
  }
  bool on_array_end(std::size_t, boost::system::error_code&) { return --depth_, true; }
  bool on_object_begin(boost::system::error_code&) {
    if (depth_ == 1 && isList) {
      for (json::value& v : members_) v = nullptr;
      present_ = 0;
      hasQueue_ = false;
    }
    return container();
  }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    if (--depth_ == 1 && isList) entryEnd();
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, boost::system::error_code&) {
    if (slot_ != Slot::None) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, boost::system::error_code&) {
    if (slot_ == Slot::Queue) {
      text_.append(s.data(), s.size());
      queue_.swap(text_);
      hasQueue_ = true;
    } else if (slot_ != Slot::None) {
      text_.append(s.data(), s.size());
      number() = json::string(text_);
    }
    text_.clear();
    return scalar();
  }
  bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&) {
    if (inEntry()) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, boost::system::error_code&) {
    if (!inEntry()) return true;
    std::string_view key(s.data(), s.size());
    if (!key_.empty()) {
      key_.append(s.data(), s.size());
      key = key_;
    }
    if (key == "queueId") {
      slot_ = Slot::Queue;
      hasQueue_ = false;  // until it turns out to be text
    } else {
      for (std::size_t i = 0; i < kNumberMembers.size(); ++i) {
        if (kNumberMembers[i] == key) {
          slot_ = static_cast<Slot>(i);
          present_ |= 1u << i;
        }
      }
    }
    key_.clear();
    return true;
  }
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t i, json::string_view, boost::system::error_code&) {
    return set(json::value(i));
  }
  bool on_uint64(std::uint64_t u, json::string_view, boost::system::error_code&) {
    return set(json::value(u));
  }
  bool on_double(double d, json::string_view, boost::system::error_code&) {
    return set(json::value(d));
  }
  bool on_bool(bool b, boost::system::error_code&) { return set(json::value(b)); }
  bool on_null(boost::system::error_code&) { return set(json::value(nullptr)); }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }

 private:
  // Where the value being read goes: a member of kNumberMembers (by index), the queue, or
  // nowhere.
  enum class Slot : std::uint8_t { Queue = 100, None = 101 };

  bool inEntry() const { return isList && depth_ == 2; }
  json::value& number() { return members_[static_cast<std::size_t>(slot_)]; }
  // A scalar that is no text: a queue that is none, or a number member's value.
  bool set(json::value v) {
    if (slot_ == Slot::Queue) {
      hasQueue_ = false;
    } else if (slot_ != Slot::None) {
      number() = std::move(v);
    }
    return scalar();
  }
  // A member's value that is an object or an array.
  bool container() {
    if (depth_ == 2 && inEntry()) set(json::object());
    slot_ = Slot::None;
    ++depth_;
    return true;
  }
  bool scalar() {
    slot_ = Slot::None;
    return true;
  }
  void entryEnd() {
    if (!hasQueue_) return;
    for (std::size_t q = 0; q < domain::rankedQueueIds.size(); ++q) {
      if (found_[q] || domain::rankedQueueIds[q] != queue_) continue;
      found_[q] = true;
      numbers[q] = ratingNumbersFrom([&](std::string_view name) -> const json::value* {
        for (std::size_t i = 0; i < kNumberMembers.size(); ++i) {
          if (kNumberMembers[i] == name) return (present_ >> i) & 1u ? &members_[i] : nullptr;
        }
        return nullptr;
      });
    }
  }

  int depth_ = 0;
  std::array<json::value, kNumberMembers.size()> members_;
  unsigned present_ = 0;
  bool hasQueue_ = false;
  std::string queue_;
  Slot slot_ = Slot::None;
  std::string key_, text_;
  std::array<bool, domain::rankedQueueIds.size()> found_{};
};

}  // namespace

QueueRatingNumbers ratingNumbersOfText(std::string_view text) {
  // One reader a thread, kept: a rebuild reads every user's list in turn.
  thread_local json::basic_parser<RatingListReader> parser{json::parse_options{}};
  parser.reset();
  RatingListReader& list = parser.handler();
  list.start();
  boost::system::error_code ec;
  const std::size_t read = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || read != text.size()) throw std::logic_error("A packed record is damaged.");
  QueueRatingNumbers out = list.numbers;
  static const RatingNumbers fresh = ratingNumbers(defaultRating(domain::rankedQueueIds[0]));
  for (std::size_t q = 0; q < out.size(); ++q) {
    if (!list.isList || !list.found(q)) out[q] = fresh;
  }
  return out;
}

QueueRatingNumbers ratingNumbersOfList(const json::value* stored) {
  QueueRatingNumbers out;
  for (std::size_t q = 0; q < out.size(); ++q) {
    out[q] = ratingNumbersOf(stored, domain::rankedQueueIds[q]);
  }
  return out;
}

RatingNumbers ratingNumbersOf(const json::value* stored, std::string_view queueId) {
  if (stored && stored->is_array()) {
    for (const json::value& e : stored->get_array()) {
      if (e.is_object() && fields::text(e.get_object(), "queueId") == queueId) {
        return ratingNumbers(e.get_object());
      }
    }
  }
  return ratingNumbers(defaultRating(queueId));
}

domain::RatingNumbers RankedStore::numbersOf(std::string_view userId, std::string_view queueId) const {
  return numbersOfFound(findRating(ConstTable<RatingList>(userRatings_).find(userId), queueId));
}

RatingEntry RankedStore::rating(std::string_view userId, std::string_view queueId) const {
  const Found found = findRating(ConstTable<RatingList>(userRatings_).find(userId), queueId);
  return found ? normalizedRating(found, queueId) : normalizedRating(freshRating(queueId), queueId);
}

json::object RankedStore::ratingView(std::string_view userId, std::string_view queueId) const {
  return records::toJsonObject(rating(userId, queueId));
}

const std::string& RankedStore::ratingsText(std::string_view userId) const {
  if (const RecordTextCache::Text* kept = ratingTexts_.find(userId, 0)) return kept->text;
  RecordTextCache::Text made;
  std::string& out = made.text;
  out += '[';
  const RatingList* stored = ConstTable<RatingList>(userRatings_).find(userId);
  for (std::string_view queueId : domain::rankedQueueIds) {
    if (out.size() > 1) out += ',';
    const Found found = findRating(stored, queueId);
    records::appendJsonText(out, found ? normalizedRating(found, queueId)
                                       : normalizedRating(freshRating(queueId), queueId));
  }
  out += ']';
  return ratingTexts_.keep(userId, std::move(made)).text;
}

json::value RankedStore::restoreRatings(TovekStore&, std::string_view, json::value record) {
  if (!record.is_array()) throw ServiceError("Invalid stored state: a rating list is not a list.");
  json::array out;
  for (const json::value& e : record.get_array()) {
    std::string queue = e.is_object() ? fields::text(e.get_object(), "queueId") : std::string();
    out.emplace_back(normalizeRating(e, queue));
  }
  return out;
}

bool TovekStore::isHeroSurvivalMatch(const records::Match& match) {
  using records::Match;
  return Match::textOf(match.singlePlayerMode) == "hero_survival" ||
         Match::textOf(match.mapId) == "hero-survival";
}

bool TovekStore::isHeroSurvivalMatch(const json::object& match) {
  return fields::text(match, "singlePlayerMode") == "hero_survival" ||
         fields::text(match, "mapId") == "hero-survival";
}

std::int64_t TovekStore::rankedPerformanceAdjustment(const records::Match& match,
                                                     std::string_view userId,
                                                     std::int64_t eloDelta) const {
  const json::object* report = match.reportObject();
  if (!report) return 0;
  if (domain::rankedQueueSize(records::Match::textOf(match.queueId)) == 1) return 0;
  const json::object* player = reportPlayer(*report, userId);
  if (!player) return 0;
  const auto team = fields::number(*player, "team");
  std::vector<const json::object*> mates;
  for (const json::value& p : fields::array(*report, "players")) {
    if (p.is_object() && fields::number(p.get_object(), "team") == team) {
      mates.push_back(&p.get_object());
    }
  }
  if (mates.size() < 2) return 0;
  double sum = 0;
  for (const json::object* m : mates) sum += domain::performanceScore(*m);
  const double mean = sum / static_cast<double>(mates.size());
  const double ratio = mean > 0 ? domain::performanceScore(*player) / mean : 0;
  std::int64_t adjustment = roundHalfUp(std::clamp((ratio - 1) * 10, -8.0, 8.0));
  if (eloDelta < 0) adjustment = std::max<std::int64_t>(adjustment, -4);
  return adjustment;
}

void TovekStore::applyRankedResult(records::Match& match) {
  if (!match.hasWinnerTeam()) return;
  const double winner = match.winnerTeam.to_number<double>();
  const std::string queueId(records::Match::textOf(match.queueId));
  const std::size_t position = queuePosition(queueId);
  if (position >= domain::rankedQueueIds.size()) return;

  struct Rated {
    std::string userId;
    double team;
    std::optional<RatingList> ratings;  // none for a participant who is no user
  };
  std::vector<Rated> rated;
  bool hasTeam0 = false, hasTeam1 = false;
  for (const auto& p : match.players()) {
    Rated r{std::string(p.userIdText()), domain::readNumber(&p.team).value_or(-1), std::nullopt};
    hasTeam0 |= r.team == 0;
    hasTeam1 |= r.team == 1;
    if (accounts_.contains(r.userId)) r.ratings = ranked_.ratings(r.userId);
    rated.push_back(std::move(r));
  }
  if (!hasTeam0 || !hasTeam1) return;

  // A complete list holds one entry per queue, in queue order.
  auto entryAt = [&](RatingList& list) -> RatingEntry& { return *list.items[position].get(); };
  double sums[2] = {0, 0};
  int counts[2] = {0, 0};
  for (Rated& r : rated) {
    if (r.team != 0 && r.team != 1) continue;
    const int t = static_cast<int>(r.team);
    sums[t] += r.ratings ? static_cast<double>(entryAt(*r.ratings).elo.toInt())
                         : static_cast<double>(kDefaultElo);
    counts[t] += 1;
  }
  const double teamElo[2] = {sums[0] / counts[0], sums[1] / counts[1]};
  const double k = domain::rankedQueueSize(queueId) == 1 ? 32 : 24;

  json::object snapshots;
  for (Rated& r : rated) {
    if (!r.ratings) continue;
    const bool won = r.team == winner;
    const int own = r.team == 1 ? 1 : 0;
    const double expected = domain::eloExpectedScore(teamElo[own], teamElo[1 - own]);
    const std::int64_t eloDelta = roundHalfUp(k * ((won ? 1.0 : 0.0) - expected));
    const std::int64_t adjustedDelta =
        eloDelta + rankedPerformanceAdjustment(match, r.userId, eloDelta);
    RatingEntry& entry = entryAt(*r.ratings);
    const std::int64_t startElo = entry.elo.toInt(), startAdjusted = entry.adjustedElo.toInt();
    applyResult(entry, won, eloDelta, adjustedDelta);
    snapshots[r.userId] = snapshotOf(r.userId, startElo, startAdjusted, entry);
    ranked_.putRatings(r.userId, std::move(*r.ratings));
  }
  match.ratingSnapshots = std::move(snapshots);
}

void TovekStore::applyHeroSurvivalRatings(records::Match& match) {
  static const json::object kEmpty;
  const std::size_t position = queuePosition(kHeroSurvivalQueue);
  const json::object* report = match.reportObject();
  const json::value* winner = report ? report->if_contains("winnerTeam") : nullptr;
  if (!winner || winner->is_null()) winner = &match.winnerTeam;
  const bool cleared = winner && domain::readNumber(winner) == 0.0;

  json::object snapshots;
  if (const json::object* existing = match.ratingSnapshots.if_object()) snapshots = *existing;
  for (const auto& p : match.players()) {
    const std::string userId(p.userIdText());
    if (!accounts_.contains(userId)) continue;
    const json::object* player = report ? reportPlayer(*report, userId) : nullptr;
    const json::object* totalsPtr = player ? fields::object(*player, "totals") : nullptr;
    const json::object& totals = totalsPtr ? *totalsPtr : kEmpty;
    const std::int64_t level = std::max<std::int64_t>(1, roundHalfUp(numberOr(totals, "heroLevel", 1)));
    const auto killsValue = fields::number(totals, "heroKills");
    const std::int64_t kills = std::max<std::int64_t>(
        0, roundHalfUp(killsValue ? *killsValue : numberOr(totals, "kills", 0)));
    const std::int64_t bosses =
        std::max<std::int64_t>(0, roundHalfUp(numberOr(totals, "heroBossesDefeated", 0)));
    const std::int64_t delta = std::clamp<std::int64_t>(
        roundHalfUp((cleared ? 18.0 : -8.0) + 1.15 * static_cast<double>(level) +
                    3.0 * static_cast<double>(bosses) + 0.03 * static_cast<double>(kills)),
        -24, 48);

    RatingList ratings = ranked_.ratings(userId);
    RatingEntry& entry = *ratings.items[position].get();  // a complete list: one entry a queue
    const std::int64_t startElo = entry.elo.toInt(), startAdjusted = entry.adjustedElo.toInt();
    applyResult(entry, cleared, delta, delta);
    snapshots[userId] = snapshotOf(userId, startElo, startAdjusted, entry);
    ranked_.putRatings(userId, std::move(ratings));
  }
  match.ratingSnapshots = std::move(snapshots);
}

}  // namespace tovek::store
