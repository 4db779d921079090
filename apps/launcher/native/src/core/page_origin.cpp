#include "core/page_origin.h"

#include <algorithm>

namespace tovek::launcher {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The scheme in lower case, or empty when `uri` does not start with one.
std::string scheme_of(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(uri[i])) return {};
    scheme += lower(uri[i]);
  }
  if (!(scheme[0] >= 'a' && scheme[0] <= 'z')) return {};
  return scheme;
}

// The authority after "scheme://", up to the path, query or fragment; nullopt-like empty view
// with `found` false when the address has no "//".
std::string_view authority_of(std::string_view uri, size_t scheme_length, bool& found) {
  std::string_view rest = uri.substr(scheme_length + 1);
  found = rest.substr(0, 2) == "//";
  if (!found) return {};
  rest.remove_prefix(2);
  return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

bool is_launcher_page_uri(std::string_view uri) {
  constexpr std::string_view prefix = "tovek://localhost";
  if (uri.substr(0, prefix.size()) != prefix) return false;
  return uri.size() == prefix.size() || std::string_view("/?#").find(uri[prefix.size()]) !=
                                            std::string_view::npos;
}

bool is_browser_uri(std::string_view uri) {
  if (std::any_of(uri.begin(), uri.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
      })) {
    return false;
  }
  std::string scheme = scheme_of(uri);
  if (scheme != "http" && scheme != "https") return false;
  bool found = false;
  std::string_view authority = authority_of(uri, scheme.size(), found);
  if (!found) return false;
  // The host is what follows any user information and precedes the port ("[...]" for IPv6).
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return close != std::string_view::npos && close > 1;
  }
  host = host.substr(0, host.find(':'));
  return !host.empty();
}

std::string uri_origin_for_log(std::string_view uri) {
  std::string scheme = scheme_of(uri);
  if (scheme.empty()) return "(no scheme)";
  bool found = false;
  std::string_view authority = authority_of(uri, scheme.size(), found);
  if (!found) return scheme + ":";
  // User information ("user:password@") is dropped with the rest.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string out = scheme + "://";
  for (char c : authority) {
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  return out;
}

}  // namespace tovek::launcher
