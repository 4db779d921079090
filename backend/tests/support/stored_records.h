// Tests that plant or inspect records exactly as stored (old shapes, records a rule must refuse)
// reach a store's collections the way persistence does: by their snapshot name.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "store/tovek_store.h"

namespace tovek::testing {

inline store::Collection& storedRecords(store::TovekStore& store, std::string_view name) {
  for (const auto& spec : store::TovekStore::collectionSpecs()) {
    if (spec.name == name) return store.collection(spec);
  }
  throw std::invalid_argument("no stored collection " + std::string(name));
}

inline const store::Collection& storedRecords(const store::TovekStore& store,
                                              std::string_view name) {
  return storedRecords(const_cast<store::TovekStore&>(store), name);
}

}  // namespace tovek::testing
