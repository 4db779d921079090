/*
 * Turns a stored snapshot row and its journal entries into the current state: as new row text, as
 * a JSON object or handed out collection by collection. EntryWriter builds an entry step by step;
 * StateFold and applyEntry() read it back, so a change to the step format touches all three.
 * StateFold keeps the row as one text and cuts a collection into record slots when it is first
 * asked for; records no entry touched stay views into that text. Entries are applied in journal
 * order, then one of text(), take() or visit() uses the fold up.
 */
#include "persistence/state_fold.h"

#include "persistence/free_memory.h"

#include <cstring>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include "domain/errors.h"
#include "store/tovek_store.h"

namespace tovek::persistence {

namespace json = boost::json;

namespace {

// Reports bad JSON as a ServiceError instead of the library's own exception. The value is built in
// `storage`.
json::value parse(std::string_view text, json::storage_ptr storage = {}) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec, std::move(storage));
  if (ec) throw ServiceError(ErrorCode::Internal, ec.message());
  return v;
}

[[noreturn]] void malformedEntry() {
  throw ServiceError(ErrorCode::Internal,
                     "Invalid stored state: a journal entry is not a list of steps.");
}

// StateFold::apply() asks this before it calls collection(), so a step for an unlisted collection
// leaves nothing in the fold.
bool knownCollection(std::string_view name) {
  for (const auto& spec : store::TovekStore::collectionSpecs()) {
    if (spec.name == name) return true;
  }
  return false;
}

}  // namespace

// --- EntryWriter -------------------------------------------------------------------------------

void EntryWriter::open(char op, std::string_view collection) {
  // The first step also opens the entry's outer list; later ones begin with the comma between
  // steps. put("x", "k", 1), remove("x", "j") and take() give [["p","x","k",1],["d","x","j"]].
  text_ += steps_++ == 0 ? "[[\"" : ",[\"";
  text_ += op;
  text_ += "\",";
  text_ += json::serialize(json::string_view(collection));
}

// Leaves the step open after the key's comma: the caller adds exactly one JSON value and the
// closing bracket, which makes up the four elements the readers ask for.
void EntryWriter::openRecord(char op, std::string_view collection, std::string_view key) {
  open(op, collection);
  text_ += ',';
  text_ += json::serialize(json::string_view(key));
  text_ += ',';
}

void EntryWriter::put(std::string_view collection, std::string_view key,
                      const json::value& record) {
  openRecord('p', collection, key);
  text_ += json::serialize(record);
  text_ += ']';
}

// Differs from put() when the entry is read back: "a" takes an existing key out and adds it at the
// end, while "p" replaces the record where it stands.
void EntryWriter::append(std::string_view collection, std::string_view key,
                         const json::value& record) {
  openRecord('a', collection, key);
  text_ += json::serialize(record);
  text_ += ']';
}

// What appendRecordText() adds must be one JSON value, since the readers parse the entry as a
// whole.
void EntryWriter::put(std::string_view collection, const store::Collection::Entry& entry) {
  openRecord('p', collection, entry.key);
  entry.appendRecordText(text_);
  text_ += ']';
}

void EntryWriter::append(std::string_view collection, const store::Collection::Entry& entry) {
  openRecord('a', collection, entry.key);
  entry.appendRecordText(text_);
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
  // Without steps the outer list was never opened, so "[]" is written whole; the readers take it
  // as an entry that changes nothing.
  if (steps_ > 0) out += ']';
  else out = "[]";
  // A moved-from string has an unspecified value, so it is cleared before the next entry starts.
  text_.clear();
  steps_ = 0;
  return out;
}

// --- StateFold ---------------------------------------------------------------------------------

namespace {

// Checks that a text is one JSON value without building it.
struct Validator {
  // The parser checks sizes against these limits; the largest size_t keeps them from turning down
  // a long row.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  using ec_t = boost::system::error_code;
  // Returning true lets the parser go on. The syntax is checked by the parser itself, so the
  // handlers have nothing to do.
  bool on_document_begin(ec_t&) { return true; }
  bool on_document_end(ec_t&) { return true; }
  bool on_array_begin(ec_t&) { return true; }
  bool on_array_end(std::size_t, ec_t&) { return true; }
  bool on_object_begin(ec_t&) { return true; }
  bool on_object_end(std::size_t, ec_t&) { return true; }
  bool on_string_part(json::string_view, std::size_t, ec_t&) { return true; }
  bool on_string(json::string_view, std::size_t, ec_t&) { return true; }
  bool on_key_part(json::string_view, std::size_t, ec_t&) { return true; }
  bool on_key(json::string_view, std::size_t, ec_t&) { return true; }
  bool on_number_part(json::string_view, ec_t&) { return true; }
  bool on_int64(std::int64_t, json::string_view, ec_t&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, ec_t&) { return true; }
  bool on_double(double, json::string_view, ec_t&) { return true; }
  bool on_bool(bool, ec_t&) { return true; }
  bool on_null(ec_t&) { return true; }
  bool on_comment_part(json::string_view, ec_t&) { return true; }
  bool on_comment(json::string_view, ec_t&) { return true; }
};

void validate(std::string_view text) {
  json::basic_parser<Validator> parser(json::parse_options{});
  boost::system::error_code ec;
  // The false says that no more text follows, so a value cut short is an error. The parser stops
  // after one value: of {}{} it uses 2 of 4 characters, which the next line turns into an error
  // too.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = json::error::extra_data;
  if (ec) throw ServiceError(ErrorCode::Internal, ec.message());
}

// Walks a text already known to be JSON.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool done() {
    skipSpace();
    return pos_ >= text_.size();
  }
  // Gives '\0' at the end of the text. It leaves pos_ on the character it returns, so next() can
  // step over that character without skipping space again.
  char peek() {
    skipSpace();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  void next() { ++pos_; }
  // The string starting here, unescaped.
  std::string string() {
    skipSpace();
    const std::size_t begin = pos_;
    bool escaped = false;
    skipString(escaped);
    const std::string_view raw = text_.substr(begin, pos_ - begin);
    // Without an escape the characters between the quotes are the string itself; only an escaped
    // one pays for a parse.
    if (!escaped) return std::string(raw.substr(1, raw.size() - 2));
    return std::string(parse(raw).get_string());
  }
  // The value starting here, as text. `plain` tells whether the text is already written as
  // the serialiser writes it: no space between tokens, no escape, no fraction or exponent.
  std::string_view value(bool* plain = nullptr) {
    // Space is skipped before `begin` is taken, so space in front of a value is neither part of
    // the returned view nor counted against `plain`.
    skipSpace();
    const std::size_t begin = pos_;
    plain_ = true;
    skipValue();
    if (plain) *plain = plain_;
    return text_.substr(begin, pos_ - begin);
  }

 private:
  void skipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }
  // Relies on validated text, where the closing quote is there to be found. Leaves pos_ just after
  // it.
  void skipString(bool& escaped) {
    ++pos_;  // the opening quote
    for (;;) {
      // The next quote ends the string unless a backslash comes before it.
      const std::size_t quote = text_.find('"', pos_);
      const void* slash = std::memchr(text_.data() + pos_, '\\', quote - pos_);
      if (!slash) {
        pos_ = quote;
        break;
      }
      escaped = true;
      plain_ = false;
      // Goes past the backslash and the character after it, so an escaped quote does not end the
      // string. In "a\"b" the first quote found is at 3 and the backslash at 2; the search goes on
      // from 4 and ends at the quote at 5.
      pos_ = static_cast<std::size_t>(static_cast<const char*>(slash) - text_.data()) + 2;
    }
    ++pos_;
  }
  void skipValue() {
    bool escaped = false;
    const char first = text_[pos_];
    if (first == '"') return skipString(escaped);
    if (first != '[' && first != '{') {
      // A number, true, false or null has no closing mark of its own, so it runs up to a
      // separator, a space or the end of the text.
      while (pos_ < text_.size() &&
             std::string_view(",]} \n\r\t").find(text_[pos_]) == std::string_view::npos) {
        note(text_[pos_]);
        ++pos_;
      }
      return;
    }
    std::size_t depth = 0;
    do {
      const char c = text_[pos_];
      if (c == '"') {
        skipString(escaped);
        // Brackets inside a string are not counted. The loop goes on from here, as a string is
        // only met with at least one list or object open.
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        --depth;
      } else {
        note(c);
      }
      ++pos_;
    } while (depth > 0);
  }
  // A character outside strings that the serialiser would not write there.
  void note(char c) {
    // The e in true and false follows a letter, the one in 1e5 a digit, so only the latter counts
    // as an exponent.
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '.' || c == 'E' ||
        (c == 'e' && pos_ > 0 && text_[pos_ - 1] >= '0' && text_[pos_ - 1] <= '9')) {
      plain_ = false;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool plain_ = true;
};

[[noreturn]] void notAPair(std::string_view name) {
  throw ServiceError(ErrorCode::Internal, "Invalid stored state: " + std::string(name) +
                                              " holds an entry that is not a [key, record] pair.");
}

}  // namespace

// Only finds where each top-level member lies; collection() cuts out the records later. The text
// is validated first because Scanner does not check syntax. When a member name occurs twice, the
// last one counts. Without a row every collection starts out empty.
StateFold::StateFold(std::optional<std::string> row) {
  if (!row) return;
  // Moved into place before scanning, since the views Scanner returns point into row_.
  row_ = std::move(*row);
  validate(row_);
  Scanner scan(row_);
  if (scan.peek() != '{')
    throw ServiceError(ErrorCode::Internal, "Invalid stored state: the snapshot is not an object.");
  scan.next();
  if (scan.peek() == '}') return;
  for (;;) {
    std::string name = scan.string();
    scan.peek();  // ':'
    scan.next();
    const std::string_view member = scan.value();
    // Kept apart from members_: collection() erases a member there once it is cut up, but its
    // slots still point into the row, so releaseRead() must go on knowing where it starts.
    member_at_[name] = static_cast<std::size_t>(member.data() - row_.data());
    members_[std::move(name)] = member;
    if (scan.peek() == '}') break;
    scan.next();  // ','
  }
}

// Cuts the member into slots on the first call and returns the same Folded on later ones. The
// slots keep the order of the records and the index leads from a key to its live slot. A missing
// or null member gives an empty collection.
StateFold::Folded& StateFold::collection(std::string_view name) {
  auto found = folded_.find(std::string(name));
  if (found != folded_.end()) return found->second;
  Folded& f = folded_[std::string(name)];
  auto it = members_.find(std::string(name));
  if (it == members_.end() || it->second == "null") return f;
  Scanner scan(it->second);
  if (scan.peek() != '[') {
    throw ServiceError(ErrorCode::Internal,
                       "Invalid stored state: " + std::string(name) + " is not a list.");
  }
  scan.next();
  members_.erase(it);
  if (scan.peek() == ']') return f;
  for (;;) {
    if (scan.peek() != '[') notAPair(name);
    scan.next();
    if (scan.peek() != '"') notAPair(name);
    std::string key = scan.string();
    if (scan.peek() != ',') notAPair(name);
    scan.next();
    bool plain = true;
    const std::string_view record = scan.value(&plain);
    if (scan.peek() != ']') notAPair(name);
    scan.next();
    // The key is copied into the index, so it can still be moved into the slot.
    // [["a",1],["b",2],["a",3]] ends as a with 3 in slot 0 and b with 2 in slot 1.
    auto [at, added] = f.index.emplace(key, f.slots.size());
    if (added) {
      f.slots.push_back(Slot{std::move(key), record, nullptr, true, plain});
    } else {
      Slot& first = f.slots[at->second];  // a repeated key replaces the first in its place
      first.text = record;
      first.plain = plain;
    }
    if (scan.peek() == ']') break;
    scan.next();  // ','
  }
  return f;
}

namespace {

// The steps of a parsed entry; throws unless it is a list.
json::array& entrySteps(json::value& entry) {
  json::array* steps = entry.if_array();
  if (!steps) malformedEntry();
  return *steps;
}

// A step's list, once it starts with an operation and a collection name.
json::array& checkedStep(json::value& s) {
  json::array* step = s.if_array();
  if (!step || step->size() < 2 || !(*step)[0].is_string() || !(*step)[1].is_string()) {
    malformedEntry();
  }
  return *step;
}

// The key of a step that names one.
std::string_view stepKey(const json::array& step) {
  if (step.size() < 3 || !step[2].is_string()) malformedEntry();
  return step[2].get_string();
}

}  // namespace

void StateFold::apply(std::string_view text) {
  json::value entry = parse(text);
  // text() sizes its output by this sum.
  applied_bytes_ += text.size();
  for (json::value& s : entrySteps(entry)) {
    json::array* step = &checkedStep(s);
    const std::string_view op = (*step)[0].get_string();
    const std::string_view name = (*step)[1].get_string();
    if (!knownCollection(name)) continue;  // a collection this service does not keep
    Folded& f = collection(name);
    if (op == "c") {
      f.slots.clear();
      f.index.clear();
      continue;
    }
    std::string key(stepKey(*step));
    auto at = f.index.find(key);
    if (op == "d" || op == "a") {
      if (at != f.index.end()) {
        Slot& gone = f.slots[at->second];
        // The slot stays in the list as a dead one, since taking it out would shift the positions
        // the index holds for the slots after it. With a and b in slots 0 and 1, an "a" step for a
        // leaves slot 0 dead and adds slot 2, so the order becomes b, a.
        gone.live = false;
        gone.value = nullptr;
        f.index.erase(at);
        at = f.index.end();
      }
      if (op == "d") continue;
    } else if (op != "p") {
      malformedEntry();
    }
    if (step->size() != 4) malformedEntry();
    if (at != f.index.end()) {
      Slot& slot = f.slots[at->second];
      // An empty text marks a slot whose record is in `value`. No JSON value has an empty text, so
      // the two kinds cannot be confused.
      slot.text = {};
      slot.value = std::move((*step)[3]);
    } else {
      f.index.emplace(key, f.slots.size());
      f.slots.push_back(Slot{std::move(key), {}, std::move((*step)[3]), true});
    }
  }
}

// Gives back the front of row_ that nothing still to come reads: all before the lowest start among
// the collections from `next` on, and "release" if that is yet to be read. With `released` at 0, a
// lowest start of 500,000 is under the step of 1,048,576 and does nothing, while 3,000,000 gives
// back the first 3,000,000 bytes. A member that lies early but is read late holds back everything
// after it.
void StateFold::releaseRead(std::size_t next, bool release_read, std::size_t& released) {
  const auto& specs = store::TovekStore::collectionSpecs();
  std::size_t low = row_.size();
  for (std::size_t j = next; j < specs.size(); ++j) {
    if (auto at = member_at_.find(std::string(specs[j].name)); at != member_at_.end()) {
      low = std::min(low, at->second);
    }
  }
  if (release_read) {
    if (auto at = member_at_.find("release"); at != member_at_.end()) low = std::min(low, at->second);
  }
  constexpr std::size_t kStep = 1u << 20;  // not for every small collection
  if (low < released + kStep) return;
  releasePages(row_.data() + released, low - released);
  released = low;
}

// Hands out the live records of each listed collection in the order of the specs, an empty
// collection included. A record comes as text when it is still the row's and as a value when an
// entry brought it.
void StateFold::visit(const Visit& visit) {
  std::vector<Record> records;
  // As in text(): the front of the row that is handed out already goes as the visit goes on.
  const auto& specs = store::TovekStore::collectionSpecs();
  std::size_t released = 0;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& spec = specs[i];
    Folded& f = collection(spec.name);
    records.clear();
    records.reserve(f.index.size());
    for (Slot& slot : f.slots) {
      if (slot.live) records.push_back(Record{slot.key, slot.text, std::move(slot.value)});
    }
    visit(spec.name, records);
    // Records and slots go before releaseRead(), which may give back the pages their texts point
    // into. For the same reason the callback must not keep such a text after it returns.
    records.clear();
    f = Folded{};
    // False, because "release" is not handed out here and so need not hold back any of the row.
    releaseRead(i + 1, false, released);
  }
  folded_.clear();
  members_.clear();
  member_at_.clear();
  // clear() may keep the memory, while the swap frees the row's text at once. It comes last, when
  // no slot points into the row any more.
  std::string().swap(row_);
}

// A given `release` wins over the stored one; with neither, the object has no such member.
// Collections without records are present as empty lists, and other members of the row are left
// out.
json::object StateFold::take(const json::value* release) {
  json::object out;
  for (const auto& spec : store::TovekStore::collectionSpecs()) {
    Folded& f = collection(spec.name);
    json::array entries;
    entries.reserve(f.index.size());
    for (Slot& slot : f.slots) {
      if (!slot.live) continue;
      json::value record = slot.text.empty() ? std::move(slot.value) : parse(slot.text);
      entries.push_back(json::array{json::string(slot.key), std::move(record)});
    }
    f = Folded{};
    out.emplace(spec.name, std::move(entries));
  }
  if (release) {
    out.emplace("release", *release);
  } else if (auto it = members_.find("release"); it != members_.end()) {
    out.emplace("release", parse(it->second));
  }
  folded_.clear();
  members_.clear();
  member_at_.clear();
  std::string().swap(row_);
  return out;
}

// Does to a live store what StateFold::apply() does to the row. Both must treat every operation
// alike, or a row folded from the entries would differ from a store that followed them.
void applyEntry(store::TovekStore& store, std::string_view text) {
  json::value entry = parse(text, store::recordStorage());  // records are moved, not copied
  for (json::value& s : entrySteps(entry)) {
    json::array* step = &checkedStep(s);
    const std::string_view op = (*step)[0].get_string();
    const std::string_view name = (*step)[1].get_string();
    store::Collection* collection = nullptr;
    for (const auto& spec : store::TovekStore::collectionSpecs()) {
      if (spec.name == name) collection = &store.collection(spec);
    }
    if (!collection) continue;  // a collection this service does not keep
    if (op == "c") {
      collection->clear();
      continue;
    }
    const std::string_view key = stepKey(*step);
    if (op == "d") {
      collection->erase(key);
      continue;
    }
    if ((op != "p" && op != "a") || step->size() != 4) malformedEntry();
    // Erased first so that put() meets a key the collection no longer holds, just as apply() gives
    // an appended record a new slot.
    if (op == "a") collection->erase(key);
    collection->put(key, std::move((*step)[3]));
  }
}

json::value parseStored(std::string_view text, json::storage_ptr storage) {
  return parse(text, std::move(storage));
}

// Writes every listed collection, even an empty one, and then "release", given or stored. For a
// row of 40,000,000 bytes and entries of 800,000 the room reserved is 40,904,096 bytes.
std::string StateFold::text(const json::value* release) {
  std::string out;
  // The folded text is about the row plus what the entries added (their records are written
  // again as they came): room for both at once, as growing a text of this size copies all of it.
  out.reserve(row_.size() + applied_bytes_ + applied_bytes_ / 8 + 4096);
  preferHugePages(out.data(), out.capacity());
  out += '{';
  // The row is read in the order its members come (the order written here), and the new text
  // grows as it is read: the front of the row that no collection still to be written reads is
  // given back as the text grows, so that the two are not both whole at once.
  const auto& specs = store::TovekStore::collectionSpecs();
  std::size_t released = 0;
  bool first_member = true;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& spec = specs[i];
    Folded& f = collection(spec.name);
    if (!first_member) out += ',';
    first_member = false;
    out += json::serialize(json::string_view(spec.name));
    out += ":[";
    bool first = true;
    for (const Slot& slot : f.slots) {
      if (!slot.live) continue;
      if (!first) out += ',';
      first = false;
      out += '[';
      out += json::serialize(json::string_view(slot.key));
      out += ',';
      // A plain text from the row is copied as it stands; any other is parsed and written again,
      // so [1, 2] becomes [1,2] and can be copied directly at the next fold.
      if (slot.text.empty()) {
        out += json::serialize(slot.value);
      } else if (slot.plain) {
        out += slot.text;  // already as the serialiser writes it
      } else {
        out += json::serialize(parse(slot.text));
      }
      out += ']';
    }
    out += ']';
    f = Folded{};
    // Without a new `release` the stored one is read after the loop, so its part of the row has to
    // stay until then.
    releaseRead(i + 1, release == nullptr, released);
  }
  if (release) {
    // The leading comma counts on at least one collection having been written before it.
    out += ",\"release\":";
    out += json::serialize(*release);
  } else if (auto it = members_.find("release"); it != members_.end()) {
    out += ",\"release\":";
    out += json::serialize(parse(it->second));
  }
  out += '}';
  folded_.clear();
  members_.clear();
  member_at_.clear();
  std::string().swap(row_);
  return out;
}

// The entries are applied in the order given, which must be the journal's, as later steps override
// earlier ones. With a listed collection x, the row {"x":[["k",1],["m",2]]} and the entry
// [["a","x","k",3]] give x as [["m",2],["k",3]].
std::string foldedText(std::optional<std::string> row,
                       const std::vector<std::string_view>& entries,
                       const json::value* release) {
  StateFold fold(std::move(row));
  for (std::string_view e : entries) fold.apply(e);
  return fold.text(release);
}

}  // namespace tovek::persistence
