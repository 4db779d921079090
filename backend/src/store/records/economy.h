// Records of the economy: checkout sessions already credited.
#pragma once

#include <string>

#include <boost/describe/class.hpp>

#include "store/records/record.h"

namespace tovek::store::records {

// A payment provider's checkout session whose crowns were credited, stored under the session's
// id so that a repeated notice credits nothing.
struct ProcessedCheckoutSession : Record<ProcessedCheckoutSession> {
  std::string userId;
  std::string packId;
  Number crowns;  // whole crowns credited
  std::string creditedAt;
};
BOOST_DESCRIBE_STRUCT(ProcessedCheckoutSession, (), (userId, packId, crowns, creditedAt))

}  // namespace tovek::store::records
