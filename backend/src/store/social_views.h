// The social records as answers show them whole: a chat message (in the thread's messages, as a
// thread's last one, when sent, when an operator removes it, in the data export), a chat thread
// (in the thread list, which adds the last message and a direct-message thread's current title,
// and in the data export) and a friendship (in the data export). Such an answer is the record as stored, member for member in the order it
// is stored in, as answers have always given it.
#pragma once

#include <boost/json/object.hpp>

#include "store/records/social.h"

namespace tovek::store {

inline boost::json::object friendshipView(const records::Friendship& f) {
  return records::toJsonObject(f);
}

inline boost::json::object chatThreadView(const records::ChatThread& t) {
  return records::toJsonObject(t);
}

inline boost::json::object chatMessageView(const records::ChatMessage& m) {
  return records::toJsonObject(m);
}

}  // namespace tovek::store
