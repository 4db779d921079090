// The one map from the snapshot's collection names to the collections of a store, in snapshot
// order, with how each is capped, completed on restore, packed or typed. Persistence reaches the
// collections only through it (TovekStore::collectionSpecs and TovekStore::collection); each
// concern keeps its collections private and names this as its one friend.
#pragma once

#include <array>

#include "store/tovek_store.h"

namespace tovek::store {

struct StoredCollections {
  static const std::array<TovekStore::CollectionSpec, 26>& specs();

 private:
  // The collection a member pointer names; a concern's collections get accessors of their own.
  template <Collection TovekStore::*member>
  static Collection& of(TovekStore& store) {
    return store.*member;
  }

  // The account concern's (account_store.h).
  static Collection& users(TovekStore& s) { return s.accounts_.users_; }
  static Collection& userOnboarding(TovekStore& s) { return s.accounts_.userOnboarding_; }
  static Collection& sessions(TovekStore& s) { return s.accounts_.sessions_; }
  static Collection& emailVerifications(TovekStore& s) { return s.accounts_.emailVerifications_; }
  static Collection& steamAuthAttempts(TovekStore& s) { return s.accounts_.steamAuthAttempts_; }
  static Collection& accountCodes(TovekStore& s) { return s.accounts_.accountCodes_; }
};

}  // namespace tovek::store
