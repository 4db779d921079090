#include "persistence/state_fold.h"

#include <boost/json.hpp>

#include "domain/errors.h"
#include "store/tovek_store.h"

namespace tovek::persistence {

namespace json = boost::json;

namespace {

json::value parse(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) throw ServiceError(ec.message());
  return v;
}

[[noreturn]] void malformedEntry() {
  throw ServiceError("Invalid stored state: a journal entry is not a list of steps.");
}

bool knownCollection(std::string_view name) {
  for (const auto& spec : store::TovekStore::collectionSpecs()) {
    if (spec.name == name) return true;
  }
  return false;
}

}  // namespace

// --- EntryWriter -------------------------------------------------------------------------------

void EntryWriter::open(char op, std::string_view collection) {
  text_ += steps_++ == 0 ? "[[\"" : ",[\"";
  text_ += op;
  text_ += "\",";
  text_ += json::serialize(json::string_view(collection));
}

void EntryWriter::put(std::string_view collection, std::string_view key,
                      const json::value& record) {
  open('p', collection);
  text_ += ',';
  text_ += json::serialize(json::string_view(key));
  text_ += ',';
  text_ += json::serialize(record);
  text_ += ']';
}

void EntryWriter::append(std::string_view collection, std::string_view key,
                         const json::value& record) {
  open('a', collection);
  text_ += ',';
  text_ += json::serialize(json::string_view(key));
  text_ += ',';
  text_ += json::serialize(record);
  text_ += ']';
}

void EntryWriter::remove(std::string_view collection, std::string_view key) {
  open('d', collection);
  text_ += ',';
  text_ += json::serialize(json::string_view(key));
  text_ += ']';
}

void EntryWriter::clear(std::string_view collection) {
  open('c', collection);
  text_ += ']';
}

std::string EntryWriter::take() {
  std::string out = std::move(text_);
  if (steps_ > 0) out += ']';
  else out = "[]";
  text_.clear();
  steps_ = 0;
  return out;
}

// --- StateFold ---------------------------------------------------------------------------------

StateFold::StateFold(const std::optional<std::string>& row) {
  if (!row) return;
  json::value snapshot = parse(*row);
  if (!snapshot.is_object()) {
    throw ServiceError("Invalid stored state: the snapshot is not an object.");
  }
  row_ = std::move(snapshot.get_object());
}

StateFold::Folded& StateFold::collection(std::string_view name) {
  auto found = folded_.find(std::string(name));
  if (found != folded_.end()) return found->second;
  Folded& f = folded_[std::string(name)];
  auto it = row_.find(name);
  if (it == row_.end() || it->value().is_null()) return f;
  json::array* entries = it->value().if_array();
  if (!entries) {
    throw ServiceError("Invalid stored state: " + std::string(name) + " is not a list.");
  }
  f.slots.reserve(entries->size());
  for (json::value& entry : *entries) {
    const json::array* pair = entry.if_array();
    if (!pair || pair->size() != 2 || !(*pair)[0].is_string()) {
      throw ServiceError("Invalid stored state: " + std::string(name) +
                         " holds an entry that is not a [key, record] pair.");
    }
    std::string key((*pair)[0].get_string());
    auto [at, added] = f.index.emplace(key, f.slots.size());
    if (added) {
      f.slots.push_back(std::move(entry));
    } else {
      f.slots[at->second] = std::move(entry);  // a repeated key replaces the first in its place
    }
  }
  row_.erase(it);
  return f;
}

void StateFold::apply(std::string_view text) {
  json::value entry = parse(text);
  json::array* steps = entry.if_array();
  if (!steps) malformedEntry();
  for (json::value& s : *steps) {
    json::array* step = s.if_array();
    if (!step || step->size() < 2 || !(*step)[0].is_string() || !(*step)[1].is_string()) {
      malformedEntry();
    }
    const std::string_view op = (*step)[0].get_string();
    const std::string_view name = (*step)[1].get_string();
    if (!knownCollection(name)) continue;  // a collection this service does not keep
    Folded& f = collection(name);
    if (op == "c") {
      f.slots.clear();
      f.index.clear();
      continue;
    }
    if (step->size() < 3 || !(*step)[2].is_string()) malformedEntry();
    std::string key((*step)[2].get_string());
    auto at = f.index.find(key);
    if (op == "d" || op == "a") {
      if (at != f.index.end()) {
        f.slots[at->second] = nullptr;
        f.index.erase(at);
        at = f.index.end();
      }
      if (op == "d") continue;
    } else if (op != "p") {
      malformedEntry();
    }
    if (step->size() != 4) malformedEntry();
    json::array pair{json::string(key), std::move((*step)[3])};
    if (at != f.index.end()) {
      f.slots[at->second] = std::move(pair);
    } else {
      f.index.emplace(std::move(key), f.slots.size());
      f.slots.push_back(std::move(pair));
    }
  }
}

json::object StateFold::take(const json::value* release) {
  json::object out;
  for (const auto& spec : store::TovekStore::collectionSpecs()) {
    Folded& f = collection(spec.name);
    json::array entries;
    entries.reserve(f.index.size());
    for (json::value& slot : f.slots) {
      if (!slot.is_null()) entries.push_back(std::move(slot));
    }
    out.emplace(spec.name, std::move(entries));
  }
  if (release) {
    out.emplace("release", *release);
  } else if (auto it = row_.find("release"); it != row_.end()) {
    out.emplace("release", std::move(it->value()));
  }
  folded_.clear();
  row_.clear();
  return out;
}

void applyEntry(store::TovekStore& store, std::string_view text) {
  json::value entry = parse(text);
  json::array* steps = entry.if_array();
  if (!steps) malformedEntry();
  for (json::value& s : *steps) {
    json::array* step = s.if_array();
    if (!step || step->size() < 2 || !(*step)[0].is_string() || !(*step)[1].is_string()) {
      malformedEntry();
    }
    const std::string_view op = (*step)[0].get_string();
    const std::string_view name = (*step)[1].get_string();
    store::Collection* collection = nullptr;
    for (const auto& spec : store::TovekStore::collectionSpecs()) {
      if (spec.name == name) collection = &(store.*spec.member);
    }
    if (!collection) continue;  // a collection this service does not keep
    if (op == "c") {
      collection->clear();
      continue;
    }
    if (step->size() < 3 || !(*step)[2].is_string()) malformedEntry();
    const std::string_view key = (*step)[2].get_string();
    if (op == "d") {
      collection->erase(key);
      continue;
    }
    if ((op != "p" && op != "a") || step->size() != 4) malformedEntry();
    if (op == "a") collection->erase(key);
    collection->put(key, std::move((*step)[3]));
  }
}

std::string foldedText(const std::optional<std::string>& row,
                       const std::vector<std::string_view>& entries,
                       const json::value* release) {
  StateFold fold(row);
  for (std::string_view e : entries) fold.apply(e);
  return json::serialize(fold.take(release));
}

}  // namespace tovek::persistence
