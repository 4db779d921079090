/*
 * Checks and cleans account values held in memory, trimming, scanning and comparing text.
 * normalizeEmail, cleanDisplayName and steamIdFromClaimedId return the value to keep, with an
 * empty result as the refusal; passwordRuleError is the other way round, its empty result meaning
 * acceptance. Both forms of linkProvider end in cleanProviders, so its filtering applies whenever
 * a provider is added.
 */
#include "domain/accounts.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>

#include "domain/unicode_text.h"
#include "store/records/accounts.h"

namespace tovek::domain {

namespace {

// Length in code points of a run of characters that are neither white space nor "@", starting at
// `pos`; `pos` is advanced past the run.
std::size_t skipAddressChars(std::string_view text, std::size_t& pos) {
  std::size_t count = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    char32_t c = decodeUtf8(text, next);
    if (c == U'@' || isWhiteSpace(c)) break;
    // Moves only past accepted characters, so on a stop `pos` still points at the "@" or white
    // space for the caller to inspect.
    pos = next;
    ++count;
  }
  return count;
}

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isEmailShape(std::string_view text) {
  std::size_t pos = 0;
  if (skipAddressChars(text, pos) == 0) return false;
  if (pos >= text.size() || text[pos] != '@') return false;
  ++pos;
  // The domain is a run of allowed characters reaching the end of the text, with a dot that has
  // at least one character on each side. UTF-8 continuation bytes are never '.', so a byte scan
  // finds exactly the dots.
  std::size_t domainStart = pos;
  // The count can be ignored: an empty domain fails in the loop below, and a second "@" stops the
  // run before the end of the text.
  skipAddressChars(text, pos);
  if (pos != text.size()) return false;
  std::string_view domain = text.substr(domainStart);
  // Skips the first and last byte: "b.c" passes at i = 1, while ".c" and "b." never have their dot
  // examined. Writing i + 1 avoids the unsigned wrap that size() - 1 would give on an empty
  // domain.
  for (std::size_t i = 1; i + 1 < domain.size(); ++i) {
    if (domain[i] == '.') return true;
  }
  return false;
}

std::optional<std::string> normalizeEmail(std::string_view raw) {
  std::string email = lowerText(trimText(raw));
  if (!isEmailShape(email)) return std::nullopt;
  return email;
}

bool isAvatarAddress(std::string_view text) {
  if (text.size() > kAvatarUrlMaxLength) return false;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return false;
  std::string scheme(parsed->scheme());
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

std::optional<std::string> cleanDisplayName(std::string_view raw) {
  std::string name = trimText(raw);
  if (utf16Length(name) < kDisplayNameMinLength) return std::nullopt;
  return utf16Prefix(name, kDisplayNameMaxLength);
}

std::vector<std::string> cleanProviders(const std::vector<std::string>& providers) {
  std::vector<std::string> out;
  for (const auto& p : providers) {
    if (p != kProviderEmail && p != kProviderSteam) continue;
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

std::vector<std::string> linkProvider(const std::vector<std::string>& providers,
                                      std::string_view provider) {
  std::vector<std::string> all = providers;
  // Appended last, so a provider already present keeps its earlier place: steam plus email gives
  // steam, email, and adding steam again changes nothing.
  all.emplace_back(provider);
  return cleanProviders(all);
}

void linkProvider(store::records::User& user, std::string_view provider) {
  user.authProviders = linkProvider(user.authProviders, provider);
}

bool isDeletedUser(const store::records::User& user) { return user.deleted(); }

std::optional<std::string_view> passwordRuleError(std::string_view trimmedPassword) {
  // Length is tested first, so "abc" is reported as too short and not as lacking digits.
  if (utf16Length(trimmedPassword) < kPasswordMinLength) return kPasswordTooShort;
  bool letter = false;
  bool digit = false;
  for (char c : trimmedPassword) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letter = true;
    if (c >= '0' && c <= '9') digit = true;
  }
  if (!letter || !digit) return kPasswordNeedsLettersAndDigits;
  return std::nullopt;
}

std::optional<std::string> steamIdFromClaimedId(std::string_view claimedId) {
  constexpr std::string_view marker = "/id/";
  std::size_t end = claimedId.size();
  std::size_t start = end;
  while (start > 0 && claimedId[start - 1] >= '0' && claimedId[start - 1] <= '9') --start;
  // For "x/id/123" the backward scan stops at start = 5, and the four characters before it are the
  // marker, giving "123".
  if (start < end && start >= marker.size() &&
      claimedId.substr(start - marker.size(), marker.size()) == marker) {
    return std::string(claimedId.substr(start));
  }
  // A value made only of digits takes the scan back to start = 0, where no marker fits, so it is
  // handled here.
  if (isDigits(claimedId) && claimedId.substr(0, 3) == "765") return std::string(claimedId);
  return std::nullopt;
}

std::string steamDisplayName(std::string_view steamId) {
  std::string_view tail = steamId.size() > 6 ? steamId.substr(steamId.size() - 6) : steamId;
  std::string name = "Steam " + std::string(tail);
  return cleanDisplayName(name).value_or(name);
}

}  // namespace tovek::domain
