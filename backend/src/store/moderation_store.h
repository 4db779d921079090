// ModerationStore: what the operators keep about players, the players' reports of each other
// (each "open" until an operator resolves it) and the audit trail of every operator action, with
// the lookup of the reports each player filed. It owns these collections: every change goes
// through them, so a unit's undo log, the change journal and the lookup follow it. An audit
// record is appended in the unit of the action it records, so the trail holds exactly what
// happened.
//
// Threading: not safe for concurrent use; one thread at a time, like the store that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "store/collection.h"
#include "store/records/moderation.h"
#include "store/tag_index.h"
#include "store/time_and_ids.h"
#include "store/undo_log.h"

namespace tovek::store {

// Who takes an operator action and why, as the operator gave them.
struct OperatorAct {
  std::string operatorName;
  std::string reason;
};

class ModerationStore {
 public:
  // `undo`: the slot of the store's open undo log; `clock`: the store's, for the times records
  // are made with. Both must outlive this.
  ModerationStore(UndoLog* const* undo, const Clock& clock);
  ModerationStore(const ModerationStore&) = delete;
  ModerationStore& operator=(const ModerationStore&) = delete;

  // Every action needs the operator's name ("The operator's name is required.") and a reason
  // ("A reason is required.").
  static void requireAct(const OperatorAct& act);
  // Appends {id, at, operator, action, targetType, targetId, reason, details} to the trail (name
  // and reason trimmed).
  void audit(const OperatorAct& act, std::string_view action, std::string_view targetType,
             std::string_view targetId, boost::json::object details = {});
  // The audit trail, newest first, at most `limit` records, each as stored.
  boost::json::array operatorAuditTrail(std::size_t limit) const;

  // --- player reports ---------------------------------------------------------------------
  // How many reports `reporterId` filed after `sinceMs` (a report whose time is no date counts
  // as none).
  int reportsFiledSince(std::string_view reporterId, std::int64_t sinceMs) const;
  // The reports the player filed, in store order.
  std::vector<const records::PlayerReport*> reportsBy(std::string_view reporterId) const;
  void putReport(std::string_view key, records::PlayerReport report);
  // Player reports with `status` ("open", "resolved"; none: all), newest first, as stored.
  boost::json::array playerReportList(std::optional<std::string_view> status) const;
  // Resolves an open report (a resolution is required) and audits it; answers the report.
  boost::json::object resolvePlayerReport(std::string_view reportId, std::string_view resolution,
                                          const OperatorAct& act);

 private:
  friend struct StoredCollections;  // persistence's one way in (stored_collections.h)

  std::string now() const { return formatTimestamp(clock_()); }

  const Clock& clock_;
  Collection playerReports_;
  Collection operatorAudit_;
  // Queries bring it up to date, so const operations use it too.
  mutable TagIndex reportsByReporter_;  // playerReports: `reporterId`
};

}  // namespace tovek::store
