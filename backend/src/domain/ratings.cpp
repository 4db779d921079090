/*
 * Fills in and evaluates rating entries held as JSON objects. Absent members become fallback
 * values through numberOr and ratingNumbers, so an incomplete entry still reads. normalizeRating
 * copies the stored entry, overwrites the known members with the completed ones and asks
 * tierForElo for a tier that is not settled yet. The expected score and performance score are
 * separate calculations that touch no entry.
 */
#include "domain/ratings.h"

#include <cmath>

#include <boost/json.hpp>

namespace tovek::domain {

namespace json = boost::json;
namespace fields = store::fields;
using fields::roundHalfUp;

namespace {

double numberOr(const json::object& o, std::string_view name, double fallback) {
  return fields::number(o, name).value_or(fallback);
}

}  // namespace

json::object defaultRating(std::string_view queueId) {
  return {{"queueId", queueId},     {"seasonId", "season-0"}, {"visibleTier", "Unranked"},
          {"elo", kDefaultElo},     {"adjustedElo", kDefaultElo}, {"mmr", kDefaultElo},
          {"wins", 0},              {"losses", 0},            {"abandons", 0},
          {"gamesPlayed", 0},       {"lastDelta", 0},         {"lastAdjustedDelta", 0}};
}

// Thresholds are tested from the highest down, so the first hit decides and a bound belongs to the
// upper tier: 1250 is Gold, 1249 is Silver.
std::string tierForElo(double elo) {
  if (elo >= 1800) return "Legend";
  if (elo >= 1600) return "Diamond";
  if (elo >= 1400) return "Platinum";
  if (elo >= 1250) return "Gold";
  if (elo >= 1100) return "Silver";
  if (elo >= 900) return "Bronze";
  return "Iron";
}

json::object normalizeRating(const json::value& stored, std::string_view queueId) {
  static const json::object kEmpty;
  const json::object& in = stored.is_object() ? stored.get_object() : kEmpty;
  json::object out = in;  // members not named here stay
  std::string queue = fields::text(in, "queueId");
  out["queueId"] = queue.empty() ? std::string(queueId) : queue;
  const RatingNumbers numbers = ratingNumbers(in);
  const std::int64_t eloValue = numbers.elo, adjusted = numbers.adjustedElo;
  const std::int64_t wins = numbers.wins, losses = numbers.losses, abandons = numbers.abandons;
  std::string season = fields::text(in, "seasonId");
  out["seasonId"] = season.empty() ? "season-0" : season;
  // A stored tier other than "Unranked" stays even if the rating has moved. An entry without
  // ratings reads as 1000 and so becomes Bronze.
  std::string tier = fields::text(in, "visibleTier");
  out["visibleTier"] =
      tier.empty() || tier == "Unranked" ? tierForElo(static_cast<double>(adjusted)) : tier;
  out["elo"] = eloValue;
  out["adjustedElo"] = adjusted;
  out["mmr"] = eloValue;
  out["wins"] = wins;
  out["losses"] = losses;
  out["abandons"] = abandons;
  // The stored total may exceed the three counts but not fall below them: 3 wins, 2 losses and 1
  // abandon with a stored 4 give 6.
  out["gamesPlayed"] = roundHalfUp(
      std::max(static_cast<double>(wins + losses + abandons), numberOr(in, "gamesPlayed", 0)));
  out["lastDelta"] = roundHalfUp(numberOr(in, "lastDelta", 0));
  out["lastAdjustedDelta"] = roundHalfUp(numberOr(in, "lastAdjustedDelta", 0));
  return out;
}

RatingNumbers ratingNumbers(const json::object& in) {
  return ratingNumbersFrom([&](std::string_view name) { return in.if_contains(name); });
}

// Equal ratings give 0.5; 1400 against 1000 gives 1 / (1 + 0.1), about 0.91.
double eloExpectedScore(double playerElo, double opponentElo) {
  return 1.0 / (1.0 + std::pow(10.0, (opponentElo - playerElo) / 400.0));
}

double performanceScore(const json::object& player) {
  static const json::object kEmpty;
  const json::object* totals = fields::object(player, "totals");
  const json::object& t = totals ? *totals : kEmpty;
  auto n = [&](std::string_view name) { return numberOr(t, name, 0); };
  // 2 kills, 1000 damage dealt and 3 deaths give 160 + 200 - 135 = 225; a lone death gives -45,
  // which the floor lifts to 1.
  const double score = 80 * n("kills") + 0.2 * n("damageDealt") + 10 * n("unitsSpawned") +
                       5 * n("purchases") + 0.03 * n("goldSpent") - 45 * n("deaths") -
                       0.05 * n("damageTaken");
  return std::max(1.0, score);
}

}  // namespace tovek::domain
