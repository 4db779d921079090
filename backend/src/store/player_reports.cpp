// Player reports: checked against the users, messages and matches they name, limited per
// reporter within a day, and kept by moderation() for the operators, each "open" until they act
// on it.
#include <boost/json.hpp>

#include "domain/accounts.h"
#include "domain/errors.h"
#include "domain/unicode_text.h"
#include "store/account_records.h"
#include "store/records/social.h"
#include "store/records/moderation.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

// Every check comes before the one write at the end, so a refused report leaves nothing stored.
json::object TovekStore::submitPlayerReport(std::string_view reporterId,
                                            const PlayerReportInput& input) {
  accounts_.require(reporterId);
  const auto& reported = accounts_.require(input.reportedUserId);
  // A deleted account can still have a record that require() finds, so it is turned away here.
  if (domain::isDeletedUser(reported)) {
    throw ServiceError(ErrorCode::NotFound, std::string(kUnknownUser));
  }
  if (reporterId == input.reportedUserId) throw ServiceError("You cannot report yourself.");

  if (input.messageId) {
    // The message must exist and come from the reported player; the reporter's own link to it is
    // not checked.
    const auto* m = social_.findMessage(*input.messageId);
    if (!m) throw ServiceError(ErrorCode::NotFound, "Unknown chat message.");
    if (m->senderId != input.reportedUserId) {
      throw ServiceError("That message was not sent by this player.");
    }
  }
  if (input.matchId) {
    if (!matches_.contains(*input.matchId)) {
      throw ServiceError(ErrorCode::NotFound, "Unknown match.");
    }
    if (!matches_.includes(*input.matchId, input.reportedUserId)) {
      throw ServiceError("That match did not include this player.");
    }
  }

  // The window slides back from the present moment instead of starting at midnight. The new report
  // is not stored yet, hence `>=`: were the limit 5, the fifth would pass with 4 counted and the
  // sixth would fail with 5.
  const int recent = moderation_.reportsFiledSince(reporterId, nowMillis() - kReportWindowMs);
  if (recent >= kReportsPerReporterDay)
    throw ServiceError(ErrorCode::TooManyRequests, kTooManyReports);

  auto optional = [](const std::optional<std::string>& v) {
    return v ? records::Nullable<std::string>(*v) : records::Nullable<std::string>();
  };
  // The id and time are kept in locals because the report is moved into the store before the
  // answer is built from them.
  const std::string id = TovekStore::id("report");
  const std::string createdAt = now();
  records::PlayerReport report;
  report.id = id;
  report.reporterId = reporterId;
  report.reportedUserId = input.reportedUserId;
  report.reason = input.reason;
  report.message = optional(input.message);
  report.messageId = optional(input.messageId);
  report.matchId = optional(input.matchId);
  report.createdAt = createdAt;
  report.status = "open";
  moderation_.putReport(id, std::move(report));
  return json::object{{"id", id}, {"status", "open"}, {"createdAt", createdAt}};
}

}  // namespace tovek::store
