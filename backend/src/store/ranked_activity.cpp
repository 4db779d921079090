// When a ranked match still holds its players: the one rule used by joining, requeueing after a
// cancel, the ranked session and presence.
#include <algorithm>

#include <boost/json.hpp>

#include "store/match_fields.h"
#include "store/records/matches.h"
#include "store/records/ranked.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

// A ranked match holds its roster from its creation until it is canceled or, once launched, until
// the match it launched is over: completed (by its report or an event), or past the expiry of its
// launch tokens, after which no report can be accepted. A launch whose match record is no longer
// stored can take no report either.
bool TovekStore::isRankedMatchActive(const records::RankedMatch& rankedMatch) const {
  if (rankedMatch.status == "canceled") return false;
  if (!rankedMatch.matchId || rankedMatch.matchId->empty()) return true;
  const records::Match* record = matches_.find(*rankedMatch.matchId);
  if (!record) return false;
  if (record->completed() || record->reported()) return false;
  std::optional<std::int64_t> expires;
  if (const records::RankedLaunch* launch = ranked_.findLaunch(rankedMatch.id)) {
    for (const json::value& d : launch->launchTokens) {
      if (!d.is_object()) continue;
      if (auto at = parseTimestamp(fields::text(d.get_object(), "expiresAt"))) {
        expires = std::max(expires.value_or(*at), *at);
      }
    }
  }
  if (!expires) {
    expires = parseTimestamp(records::Match::textOf(record->createdAt)).value_or(nowMillis()) +
              kLaunchTokenLifetimeMs;
  }
  return *expires > nowMillis();
}

}  // namespace tovek::store
