/*
 * Holds the faction table and answers lookups on it by linear search, by id or by index. Launch
 * checks, names, indexes and list cleaning go through findFaction, so they agree on which ids
 * exist. Client input takes a longer path: a known id is accepted first, and other text is then
 * read as a number and matched against the index column. Results are pointers or views into
 * constant data, or fresh copies, so there is no state to guard and no required order of calls.
 */
#include "domain/factions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include <boost/json.hpp>

#include "domain/errors.h"

namespace tovek::domain {

namespace {

// Position and index differ after the gap: "wood-elves" sits at position 7 but has index 8, so an
// index must be searched for and not used as a subscript. The array size must match the number of
// rows. With too few rows the rest would be filled with empty ids, and isFactionId would then
// accept empty text.
constexpr std::array<GameFaction, 30> kFactions = {{
    {"undead", 0, "Undead", "Relentless attrition and grave-bound armies.", "live", true},
    {"barbarians", 1, "Barbarians", "Fast raiders and brutal melee pressure.", "live", true},
    {"high-elves", 2, "High Elves", "Precise ranged units and arcane upgrades.", "live", true},
    {"night-elves", 3, "Night Elves", "Skirmishers, poison, and shadow mobility.", "live", true},
    {"western-kingdoms", 4, "Western Kingdoms", "Disciplined lines, knights, and paladin orders.",
     "live", true},
    {"dwarves", 5, "Dwarves", "Durable infantry, smithing, and mountain defenses.", "live", true},
    {"orcs", 6, "Orcs", "War drums, wolf riders, and overwhelming assaults.", "live", true},
    {"wood-elves", 8, "Wood Elves", "Forest archers, outriders, and wild hunt upgrades.", "live",
     true},
    {"tidescale", 9, "Tidescale", "Dragon-folk units and tidebound magic.", "live", true},
    {"magmari", 10, "Magmari",
     "Living golems of molten rock: slow, near-unkillable tanks that harden as they cool.", "live",
     true},
    {"goblins", 11, "Goblins",
     "Scrap-fueled swarm faction with unstable explosives, panic resets, and trapline control.",
     "live", true},
    {"rebels", 12, "Rebels",
     "Morale-and-sabotage faction with banners, smoke cover, medics, and stolen elite gear.",
     "unity-built", true},
    {"ironvolley", 13, "Ironvolley",
     "Gunpowder timing faction with reload windows, synchronized volleys, and magical mortar "
     "artillery.",
     "live", true},
    {"hoarfrost", 14, "Hoarfrost",
     "Frost-control faction built around Chill stacks, brittle shatter hits, whiteout zones, and "
     "ice wards.",
     "live", true},
    {"sunspire", 15, "Sunspire",
     "Radiance-timing faction with attack-based healing, mirror shields, instant beams, and dawn "
     "cavalry windows.",
     "unity-built", true},
    {"stormbound", 16, "Stormbound",
     "Volatile lightning faction with Static stacks, chain payloads, wind stance raids, and storm "
     "totems.",
     "unity-built", true},
    {"plague-court", 17, "Plague Court",
     "Attrition faction with spreading Infection, poison clouds, disease-transfer healing, and "
     "durable rot nobles.",
     "unity-built", true},
    {"crystal-covenant", 18, "Crystal Covenant",
     "Expensive shield-and-refraction faction with prism networks, stationary power, and delayed "
     "shard bursts.",
     "unity-built", true},
    {"sand-nomads", 19, "Sand Nomads",
     "Mobile desert faction with mirage decoys, moving-shot bonuses, dust accuracy denial, and "
     "mounted ranged pressure.",
     "unity-built", true},
    {"clockwork-legion", 20, "Clockwork Legion",
     "Mechanical timing faction with wind-up attacks, repair beams, overclock steroids, and "
     "deployable artillery.",
     "live", true},
    {"moonlit-court", 21, "Moonlit Court",
     "Pick-and-execute faction with Moon Marks, illusion screens, silver beams, and evasive "
     "duelists.",
     "unity-built", true},
    {"verdant-swarm", 22, "Verdant Swarm",
     "Territory faction with living ground, rooted regeneration, spore bloom payloads, and vine "
     "control.",
     "unity-built", true},
    {"blood-pact", 23, "Blood Pact",
     "High-risk sacrifice faction with Blood Debt, lifesteal windows, self-damage steroids, and "
     "attack resets.",
     "live", true},
    {"abyssal-tide", 24, "Abyssal Tide",
     "Deep-control faction with Pressure stacks, fear auras, drowning curses, and delayed tide "
     "pulls.",
     "live", true},
    {"sky-corsairs", 25, "Sky Corsairs",
     "Hit-and-run pirate faction with grapples, physics bombs, pistol skirmishers, and loot "
     "momentum.",
     "unity-built", true},
    {"rune-giants", 26, "Rune Giants",
     "Low-count giant faction with rune charges, ground slams, recharge supports, and huge "
     "cooldown decisions.",
     "live", true},
    {"shadow-syndicate", 27, "Shadow Syndicate",
     "Assassin disruption faction with marked kills, smoke blinds, poison knives, and vanish "
     "reset windows.",
     "unity-built", true},
    {"golden-dominion", 28, "Golden Dominion",
     "Elite command faction with formation auras, logistics efficiency, disciplined infantry, and "
     "imperial cavalry.",
     "unity-built", true},
    {"ashen-pact", 29, "Ashen Pact",
     "Ash-zone faction with smoke accuracy denial, cinder fields, Ash stack blinds, and "
     "zone-empowered melee.",
     "live", true},
    {"starforged", 30, "Starforged",
     "Celestial precision faction with delayed comet markers, starlight shields, gravity traps, "
     "and long cooldown payloads.",
     "unity-built", true},
}};

// Compares as floating point without rounding, so 8.0 finds "wood-elves" while 8.5, 7, negative
// values and NaN find nothing. Converting the input to int first would let 8.5 through as 8.
const GameFaction* findByIndex(double index) {
  for (const auto& f : kFactions) {
    if (f.index == index) return &f;
  }
  return nullptr;
}

// Reads text the way a lenient number conversion does: surrounding white space is ignored and
// the empty (or blank) text is no number.
std::optional<double> readNumber(std::string_view text) {
  // std::from_chars does not skip leading white space, so both ends are trimmed before the
  // conversion.
  auto b = text.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos) return std::nullopt;
  auto e = text.find_last_not_of(" \t\n\r\f\v");
  text = text.substr(b, e - b + 1);
  double out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The second test demands that the whole text was used, so "8abc" is refused although its first
  // character parses. Exponents are accepted, so "1e1" reads as 10, but a leading plus sign is
  // not.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

}  // namespace

// The table has static storage, so the span and the row pointers handed out by the functions below
// stay valid for the whole run.
std::span<const GameFaction> gameFactions() { return kFactions; }

std::vector<const GameFaction*> launchableGameFactions() {
  std::vector<const GameFaction*> out;
  for (const auto& f : kFactions) {
    if (f.launchable) out.push_back(&f);
  }
  return out;
}

// Ids are compared exactly, with no trimming or case folding: "Orcs" is a display name, not an id.
// A null result is the normal answer for an unknown id and must be checked before use.
const GameFaction* findFaction(std::string_view id) {
  for (const auto& f : kFactions) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

bool isFactionId(std::string_view value) { return findFaction(value) != nullptr; }

bool isFactionId(const boost::json::value& value) {
  // The type test has to come first, because get_string requires that the value already holds a
  // string.
  return value.is_string() && isFactionId(std::string_view(value.get_string()));
}

bool isLaunchableFactionId(std::string_view value) {
  // An unknown id gives the same false as a known row that is not launchable; callers that must
  // tell them apart need findFaction.
  const auto* f = findFaction(value);
  return f && f->launchable;
}

bool isLaunchableFactionId(const boost::json::value& value) {
  return value.is_string() && isLaunchableFactionId(std::string_view(value.get_string()));
}

int factionIndex(std::string_view id) {
  const auto* f = findFaction(id);
  if (!f) throw ServiceError("Invalid faction: " + std::string(id));
  return f->index;
}

std::string factionName(std::string_view id) {
  const auto* f = findFaction(id);
  // Both branches are views, and the copy is made from whichever is chosen, so the result does not
  // depend on the lifetime of the caller's text.
  return std::string(f ? f->name : id);
}

// The text " 8 " is no id, reads as the number 8 and gives "wood-elves"; "7" reads as a number too
// but matches no row and gives none. A known id is returned even when its row is not launchable,
// so callers that care must check that separately.
std::optional<std::string> factionIdFromInput(const boost::json::value* value) {
  if (!value || value->is_null()) return std::nullopt;
  const GameFaction* found = nullptr;
  if (value->is_string()) {
    std::string_view text = value->get_string();
    if (text.empty()) return std::nullopt;
    // Ids are tried before numbers, so an id made of digits would win over the index it spells.
    if (isFactionId(text)) return std::string(text);
    if (auto n = readNumber(text)) found = findByIndex(*n);
  } else if (value->is_number()) {
    // Accepts signed, unsigned and floating-point JSON numbers alike, so 8 and 8.0 select the same
    // row.
    found = findByIndex(value->to_number<double>());
  } else if (value->is_bool()) {
    // Booleans count as numbers: true selects index 1, "barbarians", and false selects index 0,
    // "undead".
    found = findByIndex(value->get_bool() ? 1 : 0);
  }
  // Arrays and objects match no branch above and end here with nothing found, as do indexes
  // without a row.
  if (!found) return std::nullopt;
  return std::string(found->id);
}

// Builds the text from the id without looking it up, so "orcs" gives "tovek.faction.orcs" and an
// unknown id gets a SKU as well.
std::string factionCashSku(std::string_view id) { return "tovek.faction." + std::string(id); }

std::vector<std::string> uniqueFactionIds(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& id : list) {
    // Searching the output for each item stays cheap, because accepted ids are distinct table ids
    // and the output cannot grow beyond 30. The input ["orcs", "x", "orcs", "undead"] becomes
    // ["orcs", "undead"].
    if (isFactionId(id) && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

boost::json::array uniqueFactionIds(const boost::json::array& list) {
  boost::json::array out;
  for (const auto& v : list) {
    // The id test runs first, so the comparison with earlier items is between strings and the
    // output holds nothing else.
    if (isFactionId(v) && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

}  // namespace tovek::domain
