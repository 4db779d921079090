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
  static Collection& tickets(TovekStore& s) { return s.ranked_.tickets_; }
  static Collection& rankedMatches(TovekStore& s) { return s.ranked_.rankedMatches_; }
  static Collection& rankedLaunches(TovekStore& s) { return s.ranked_.rankedLaunches_; }
  static Collection& userRatings(TovekStore& s) { return s.ranked_.userRatings_; }
};

}  // namespace tovek::store
