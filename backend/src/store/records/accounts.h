// Records of accounts: sessions.
#pragma once

#include <string>

#include <boost/describe/class.hpp>

#include "store/records/record.h"

namespace tovek::store::records {

// A sign-in session, stored under the SHA-256 of its token (the token itself is never kept).
struct Session : Record<Session> {
  std::string userId;
  std::string createdAt;  // ISO-8601 UTC
  std::string expiresAt;
};
BOOST_DESCRIBE_STRUCT(Session, (), (userId, createdAt, expiresAt))

}  // namespace tovek::store::records
