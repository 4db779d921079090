// The account concern's collections and lookups. Its operations live beside the service's in
// users.cpp, sessions.cpp, email_sign_in.cpp, steam_sign_in.cpp, account_recovery.cpp and
// account_removal.cpp.
#include "store/account_store.h"

#include "domain/accounts.h"
#include "store/tovek_store.h"

namespace tovek::store {

namespace {

// The cast is unchecked, so this tagger may only be attached to a collection of User records, as
// the constructor does with `users_`.
void tagUserAddresses(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& user = static_cast<const records::User&>(record);
  if (user.email) {
    tags.push_back(AccountStore::emailTag(*user.email));
    // An address that does not normalise keeps just its stored-form tag; one already in normalised
    // form yields the same tag twice.
    if (auto normalized = domain::normalizeEmail(*user.email)) {
      tags.push_back(AccountStore::emailTag(*normalized));
    }
  }
  // The tombstone closeAccount puts has neither address nor Steam id, so it gets no tags here.
  if (user.steamId) tags.push_back(AccountStore::steamTag(*user.steamId));
}

void tagSessionUser(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& session = static_cast<const records::Session&>(record);
  // Ids go in without a prefix because this index holds one kind of tag.
  if (!session.userId.empty()) tags.emplace_back(session.userId);
}

void tagCodeOwner(const records::TypedRecord& record, std::vector<std::string>& tags) {
  const auto& code = static_cast<const records::AccountCode&>(record);
  // Prefixes keep owners and addresses apart in the shared index: user `7` is filed under
  // `user:7`.
  if (code.userId) tags.push_back(AccountStore::ownerTag(*code.userId));
  if (!code.email.empty()) tags.push_back(AccountStore::addressTag(code.email));
}

}  // namespace

// `clock_` binds to the caller's object, which must outlive this store.
AccountStore::AccountStore(UndoLog* const* undo, const Clock& clock)
    : clock_(clock),
      users_(undo),
      userOnboarding_(undo),
      sessions_(undo),
      emailVerifications_(undo),
      steamAuthAttempts_(undo),
      accountCodes_(undo),
      usersByAddress_(users_, tagUserAddresses),
      userTexts_(users_),
      sessionsByUser_(sessions_, tagSessionUser),
      accountCodesByOwner_(accountCodes_, tagCodeOwner) {}

AccountStore::~AccountStore() = default;

std::string AccountStore::now() const { return formatTimestamp(nowMillis()); }

void AccountStore::indexesToWarm(std::vector<TagIndex*>& tagIndexes,
                                 std::vector<std::function<void()>>& others) const {
  tagIndexes.insert(tagIndexes.end(), {&usersByAddress_, &sessionsByUser_, &accountCodesByOwner_});
  // The closure captures `this`, so it must run while the store is alive.
  others.emplace_back([this] { userTexts_.warm(); });
}

}  // namespace tovek::store
