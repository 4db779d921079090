/*
 * Keeps player reports and the operators' audit trail in two collections that share one undo slot.
 * Reports come in through putReport and go out as JSON; resolving one checks the operator's act,
 * edits the stored record and then appends an audit entry. The per-reporter lookup gives keys
 * only, so its readers fetch each record from the collection again.
 */
#include "store/moderation_store.h"

#include <algorithm>
#include <cctype>

#include <boost/json.hpp>

#include "domain/errors.h"
#include "store/table.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace json = boost::json;

namespace {

// A text of blanks only comes back empty, which is how the required fields are checked: "  Ann "
// gives "Ann", "   " gives "". The casts matter because std::isspace is undefined for negative
// values, which non-ASCII bytes are where char is signed.
std::string trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

// The cast holds only because this is given to an index over playerReports_ alone. A report
// without a reporter gets no tag, so no lookup by reporter finds it.
void tagReporter(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& report = static_cast<const records::PlayerReport&>(record);
  if (!report.reporterId.empty()) tags.emplace_back(report.reporterId);
}

// A report as operators see it: as stored.
json::object reportView(const records::PlayerReport& report) {
  return std::move(report.toJson().as_object());
}

// An audit record as operators read it: as stored.
json::value auditView(const records::OperatorAuditEntry& entry) { return entry.toJson(); }

}  // namespace

// The index is built from playerReports_, so that collection has to stay declared before it:
// members are made in declaration order.
ModerationStore::ModerationStore(UndoLog* const* undo, const Clock& clock)
    : clock_(clock),
      playerReports_(undo),
      operatorAudit_(undo),
      reportsByReporter_(playerReports_, tagReporter) {}

// audit() does not call this itself, so an operation has to check the act before its first change.
void ModerationStore::requireAct(const OperatorAct& act) {
  if (trimmed(act.operatorName).empty()) throw ServiceError("The operator's name is required.");
  if (trimmed(act.reason).empty()) throw ServiceError("A reason is required.");
}

void ModerationStore::audit(const OperatorAct& act, std::string_view action,
                            std::string_view targetType, std::string_view targetId,
                            json::object details) {
  // One id serves as both the collection key and the record's own `id`.
  const std::string key = TovekStore::id("audit");
  records::OperatorAuditEntry entry;
  entry.id = key;
  entry.at = now();
  entry.operator_ = trimmed(act.operatorName);
  entry.action = action;
  entry.targetType = targetType;
  entry.targetId = targetId;
  entry.reason = trimmed(act.reason);
  entry.details = std::move(details);
  Table<records::OperatorAuditEntry>(operatorAudit_).put(key, std::move(entry));
}

json::array ModerationStore::operatorAuditTrail(std::size_t limit) const {
  // Appended in order, so the newest are last.
  std::vector<const records::OperatorAuditEntry*> all;
  all.reserve(operatorAudit_.size());
  for (const auto& e : operatorAudit_) {
    all.push_back(&ConstTable<records::OperatorAuditEntry>::of(e));
  }
  json::array out;
  // Walks back from the newest and stops at the limit: of five entries with limit 2, the fifth and
  // then the fourth are answered. Limit 0 gives an empty array.
  for (auto it = all.rbegin(); it != all.rend() && out.size() < limit; ++it) {
    out.push_back(auditView(**it));
  }
  return out;
}

// --- player reports -----------------------------------------------------------------------------

int ModerationStore::reportsFiledSince(std::string_view reporterId, std::int64_t sinceMs) const {
  int recent = 0;
  for (const auto& key : reportsByReporter_.keys(reporterId)) {
    const auto* r = ConstTable<records::PlayerReport>(playerReports_).find(key);
    if (!r) continue;
    auto created = parseTimestamp(r->createdAt);
    // The bound is exclusive: a report filed exactly at `sinceMs` is not counted. Status plays no
    // part, so resolved reports count too.
    if (created && *created > sinceMs) ++recent;
  }
  return recent;
}

std::vector<const records::PlayerReport*> ModerationStore::reportsBy(
    std::string_view reporterId) const {
  std::vector<const records::PlayerReport*> out;
  for (const auto& key : reportsByReporter_.keys(reporterId)) {
    if (const auto* r = ConstTable<records::PlayerReport>(playerReports_).find(key)) {
      out.push_back(r);
    }
  }
  return out;
}

// The key is not compared with the report's own id; the caller keeps the two equal.
void ModerationStore::putReport(std::string_view key, records::PlayerReport report) {
  Table<records::PlayerReport>(playerReports_).put(key, std::move(report));
}

json::array ModerationStore::playerReportList(std::optional<std::string_view> status) const {
  std::vector<const records::PlayerReport*> found;
  for (const auto& e : playerReports_) {
    const auto& r = ConstTable<records::PlayerReport>::of(e);
    if (!status || r.status == *status) found.push_back(&r);
  }
  // Times are compared as text, so this is newest first only while all are written in one sortable
  // format. Reports with equal times keep their store order.
  std::stable_sort(found.begin(), found.end(),
                   [](const records::PlayerReport* a, const records::PlayerReport* b) {
                     return a->createdAt > b->createdAt;
                   });
  json::array out;
  for (const auto* r : found) out.push_back(reportView(*r));
  return out;
}

json::object ModerationStore::resolvePlayerReport(std::string_view reportId,
                                                  std::string_view resolution,
                                                  const OperatorAct& act) {
  requireAct(act);
  Table<records::PlayerReport> reports(playerReports_);
  const records::PlayerReport* stored = reports.find(reportId);
  if (!stored) throw ServiceError(ErrorCode::NotFound, "Unknown player report.");
  // Anything but "open" is refused, so a second call cannot overwrite the first resolution.
  if (stored->status != "open") throw ServiceError("The report is resolved already.");
  if (trimmed(resolution).empty()) throw ServiceError("A resolution is required.");
  // The record is opened for editing only after every check has passed, so a refused call leaves
  // both the report and the trail as they were.
  records::PlayerReport& report = *reports.edit(reportId);
  report.status = "resolved";
  report.resolvedAt = now();
  report.resolvedBy = trimmed(act.operatorName);
  report.resolution = trimmed(resolution);
  // Taken after the four fields are set, so the caller sees the report as resolved.
  json::object answer = reportView(report);
  const std::string reportedUserId = report.reportedUserId;
  audit(act, "resolveReport", "playerReport", reportId,
        {{"resolution", trimmed(resolution)}, {"reportedUserId", reportedUserId}});
  return answer;
}

}  // namespace tovek::store
