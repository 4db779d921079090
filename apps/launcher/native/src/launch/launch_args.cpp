/*
 * Turns the JSON arguments of a launch into plain string records and supplies the text rules that
 * the launch code applies to them afterwards. Both public decoders build a table of field names,
 * fallbacks and target pointers, and one shared routine walks it, stopping at the first reason for
 * failure. Inside the file an empty reason means success; only the decoders turn a non-empty one
 * into an Error. Values are stored as received: starters are normalised and lists counted later,
 * when an argument list is built. Nothing here keeps state between calls.
 */
#include "launch/launch_args.h"

#include <boost/json.hpp>

namespace tovek::launcher {

namespace {

const char* kind_name(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "a boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "a number";
    case boost::json::kind::string:
      return "a string";
    case boost::json::kind::array:
      return "an array";
    case boost::json::kind::object:
      return "an object";
  }
  return "a value";
}

// Reads the string member `name` into `out`. `fallback` == nullptr means the field is required.
// Returns an empty text on success, the reason otherwise.
std::string read_field(const boost::json::object& obj, const char* name, const char* fallback,
                       std::string& out) {
  // A key that is present with the value null still gives a non-null pointer, so it fails the type
  // check below instead of taking the fallback. For "reportUrl": null the reason is "invalid type
  // for field `reportUrl`: null, expected a string".
  const auto* v = obj.if_contains(name);
  if (!v) {
    if (!fallback) return std::string("missing field `") + name + "`";
    out = fallback;
    return {};
  }
  if (!v->is_string()) {
    return std::string("invalid type for field `") + name + "`: " + kind_name(*v) +
           ", expected a string";
  }
  // Every field ends up in the game's command line, where a NUL would silently cut the value
  // (a match id "m1\0x" would reach the game as "m1"): refused instead.
  if (std::string_view(v->get_string()).find('\0') != std::string_view::npos) {
    return std::string("invalid value for field `") + name + "`: it holds a NUL character";
  }
  out = std::string(v->get_string());
  return {};
}

// One row of a decoder's table. It owns nothing: the fallback text and the target must outlive the
// decode_fields call. A null fallback marks a required field, while "" is a real default.
struct Field {
  const char* name;
  const char* fallback;
  std::string* target;
};

// Fills the targets of `fields` from `value`; returns the first reason for failure, or "".
std::string decode_fields(const boost::json::value& value, const char* record_name,
                          std::initializer_list<Field> fields) {
  if (!value.is_object()) {
    return std::string("invalid type: ") + kind_name(value) + ", expected " + record_name;
  }
  // Rows are read in table order, so with several bad fields the earliest row decides the error
  // text. Targets of earlier rows are already filled by then; the decoders return the Error and
  // drop the half-filled record.
  for (const auto& f : fields) {
    auto reason = read_field(value.get_object(), f.name, f.fallback, *f.target);
    if (!reason.empty()) return reason;
  }
  return {};
}

// A fixed set instead of std::isspace, which depends on the locale and is undefined for negative
// char values such as UTF-8 bytes.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes outside A to Z pass through unchanged, so UTF-8 sequences stay intact.
std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Keeps empty pieces and never returns an empty vector: "a,,b" gives "a", "", "b", and "" gives
// one empty piece. Callers do the dropping of blanks themselves.
std::vector<std::string> split_commas(const std::string& list) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  while (true) {
    auto comma = list.find(',', start);
    // With no comma left the length is npos, which makes substr take the rest of the text.
    pieces.push_back(list.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pieces;
}

}  // namespace

std::string default_singleplayer_mode() { return "campaign"; }
std::string default_singleplayer_rounds() { return "13"; }
std::string default_hero_tovek_starter() { return "wand"; }

Result<LaunchArgs> decode_launch_args(const boost::json::value& value) {
  LaunchArgs a;
  // Held in a local so that the c_str() pointer in the table stays valid while decode_fields
  // copies from it.
  const std::string starter = default_hero_tovek_starter();
  auto reason = decode_fields(value, "struct LaunchArgs",
                              {{"mode", nullptr, &a.mode},
                               {"role", nullptr, &a.role},
                               {"matchId", nullptr, &a.matchId},
                               {"authToken", nullptr, &a.authToken},
                               {"server", nullptr, &a.server},
                               {"team", nullptr, &a.team},
                               {"faction", nullptr, &a.faction},
                               {"matchFactions", nullptr, &a.matchFactions},
                               {"matchTeams", "", &a.matchTeams},
                               {"heroTovekStarter", starter.c_str(), &a.heroTovekStarter},
                               {"matchHeroTovekStarters", "", &a.matchHeroTovekStarters},
                               {"displayName", nullptr, &a.displayName},
                               {"reportUrl", "", &a.reportUrl}});
  if (!reason.empty()) return Error{reason};
  return a;
}

Result<SinglePlayerLaunchArgs> decode_singleplayer_launch_args(const boost::json::value& value) {
  SinglePlayerLaunchArgs a;
  const std::string mode = default_singleplayer_mode();
  const std::string rounds = default_singleplayer_rounds();
  auto reason = decode_fields(value, "struct SinglePlayerLaunchArgs",
                              {{"matchId", "", &a.matchId},
                               {"authToken", "", &a.authToken},
                               {"playerFaction", nullptr, &a.playerFaction},
                               {"enemyFaction", nullptr, &a.enemyFaction},
                               {"displayName", nullptr, &a.displayName},
                               {"mode", mode.c_str(), &a.mode},
                               {"rounds", rounds.c_str(), &a.rounds},
                               {"reportUrl", "", &a.reportUrl}});
  if (!reason.empty()) return Error{reason};
  return a;
}

// Text made only of white space leaves b equal to e and gives "". For " a b " the loops stop at b
// = 1 and e = 4, giving "a b" with the inner space kept.
std::string trim_ascii(const std::string& text) {
  std::string::size_type b = 0, e = text.size();
  while (b < e && is_ascii_space(text[b])) ++b;
  while (e > b && is_ascii_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// Never returns an empty text: " Dagger " becomes "dagger" and then "sword", while "" falls
// through to "wand".
std::string normalize_hero_tovek_starter(const std::string& text) {
  const std::string word = lower_ascii(trim_ascii(text));
  if (word == "bow") return "bow";
  if (word == "sword" || word == "melee" || word == "dagger" || word == "swordsman") {
    return "sword";
  }
  return "wand";
}

std::string normalize_hero_tovek_starter_list(const std::string& list,
                                              const std::string& fallback) {
  std::string joined;
  for (const auto& piece : split_commas(list)) {
    // Blank pieces have to be skipped before normalising, which would otherwise turn each of them
    // into "wand". "bow,,Melee" gives "bow,sword".
    if (trim_ascii(piece).empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += normalize_hero_tovek_starter(piece);
  }
  return joined.empty() ? normalize_hero_tovek_starter(fallback) : joined;
}

// Counts with the same blank test as the starter list: "1, ,2" gives 2, and "" gives 1 so that a
// match never asks for zero players.
unsigned hero_survival_player_count(const std::string& list) {
  unsigned count = 0;
  for (const auto& piece : split_commas(list)) {
    if (!trim_ascii(piece).empty()) ++count;
  }
  return count == 0 ? 1 : count;
}

void append_fullscreen_args(std::vector<std::string>& args) {
  args.emplace_back("-screen-fullscreen");
  args.emplace_back("1");
}

// Length and positions are kept, so the logged list lines up with the real one. A "-authToken" in
// last place has nothing after it to mask.
std::vector<std::string> redact_launch_args(const std::vector<std::string>& args) {
  // Whether an element follows "-authToken" is judged on the list as given, masked or not: a
  // value that happens to read "-authToken" (a match id, say) must not shift the mask off the
  // token that follows it.
  std::vector<std::string> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && args[i - 1] == "-authToken") {
      out.emplace_back("<redacted>");
    } else {
      out.push_back(args[i]);
    }
  }
  return out;
}

// Elements are not quoted, so a display name with a space cannot be told from two arguments. The
// result is for reading, not for splitting back into a command line.
std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

}  // namespace tovek::launcher
