/*
 * Appends one redacted JSON line per answer to a file. add() chooses the treatment by content
 * type: JSON is parsed and walked so that members can be judged by name, plain text is scanned,
 * and other types leave only their name. Strings inside JSON go through the same scan as plain
 * text. Threads share only the output stream, which the mutex guards.
 */
#include "http/answer_recorder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include <boost/json.hpp>

namespace tovek::http {

namespace json = boost::json;

namespace {

constexpr std::string_view kSecret = "<secret>";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Names are compared in lower case. The longer words match anywhere, while short ones such as
// "key" must be the whole name or its ending: "accessToken" and "verificationCode" match,
// "keyboard" does not.
bool secretName(std::string_view name) {
  const std::string n = lower(name);
  static constexpr std::array<std::string_view, 6> kParts = {
      "password", "token", "secret", "cookie", "authorization", "apikey"};
  for (auto part : kParts) {
    if (n.find(part) != std::string::npos) return true;
  }
  return n == "code" || n.ends_with("code") || n == "key" || n.ends_with("_key") ||
         n.ends_with("sig") || n == "signature";
}

bool hexOrDash(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; }

bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Session tokens anywhere ("tovek_" and 72 of [0-9a-f-]), and the values of secret query
// parameters ("?token=...", "&openid.sig=..."). A plain scan: std::regex recurses per character
// and would overflow the stack on a long text.
std::string redactText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // 78 is the 6 characters of the prefix plus the 72 after it. The length test has to come
    // before all_of, which would otherwise read past the end.
    if (text.compare(i, 6, "tovek_") == 0 && n - i >= 78 &&
        std::all_of(text.begin() + i + 6, text.begin() + i + 78, hexOrDash)) {
      out += kSecret;
      i += 78;
      continue;
    }
    if ((text[i] == '?' || text[i] == '&') && i + 1 < n) {
      std::size_t end = i + 1;
      while (end < n && nameChar(text[end])) ++end;
      // Without a name and a "=" this is no parameter; the character is then copied below like any
      // other, so the scan still moves on.
      if (end < n && text[end] == '=' && end > i + 1) {
        std::string name = lower(std::string_view(text).substr(i + 1, end - i - 1));
        const auto dot = name.rfind('.');
        // Only the part after the last dot is judged, so "a.key" counts as "key".
        if (dot != std::string::npos) name = name.substr(dot + 1);
        if (secretName(name)) {
          std::size_t value = end + 1;
          // The stop character is not consumed, so a following "&" starts the next parameter: in
          // "?token=abc&q=1" only "abc" is replaced.
          while (value < n && text[value] != '&' && text[value] != '#' && text[value] != '"' &&
                 !std::isspace(static_cast<unsigned char>(text[value]))) {
            ++value;
          }
          out.append(text, i, end + 1 - i);
          out += kSecret;
          i = value;
          continue;
        }
      }
    }
    out += text[i];
    ++i;
  }
  return out;
}

// Works in place and depth first. A member with a secret name is replaced whole, even when it
// holds an object or array; null is kept, so the record still shows that there was no value.
void redactValue(json::value& value) {
  if (auto* o = value.if_object()) {
    for (auto& member : *o) {
      if (secretName(member.key()) && !member.value().is_null()) {
        member.value() = kSecret;
      } else {
        redactValue(member.value());
      }
    }
  } else if (auto* a = value.if_array()) {
    for (auto& item : *a) redactValue(item);
  } else if (auto* s = value.if_string()) {
    *s = redactText(std::string(*s));
  }
}

// Looks at the separate headers first, then at the fixed header block, where jsonAnswer() puts the
// type. Parameters such as a charset stay in the result, so add() compares by prefix.
std::string contentType(const HttpResponse& answer) {
  for (const auto& [name, value] : answer.headers) {
    if (lower(name) == "content-type") return lower(value);
  }
  const std::string fixed = lower(answer.fixed_headers);
  const auto at = fixed.find("content-type:");
  if (at == std::string::npos) return "";
  // 13 is the length of "content-type:"; the value runs to the end of its header line.
  auto begin = fixed.find_first_not_of(' ', at + 13);
  auto end = fixed.find('\r', begin);
  return fixed.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

std::string redactSecrets(std::string_view text, bool asJson) {
  if (asJson) {
    boost::system::error_code ec;
    json::value value = json::parse(text, ec);
    // Text that should be JSON but does not parse still gets the plain scan below.
    if (!ec) {
      redactValue(value);
      return json::serialize(value);
    }
  }
  return redactText(std::string(text));
}

std::unique_ptr<AnswerRecorder> AnswerRecorder::fromEnvironment() {
  const char* path = std::getenv("TOVEK_GOLDEN_RECORD");
  if (!path || !*path) return nullptr;
  return std::make_unique<AnswerRecorder>(path);
}

// Opened for appending, so a restart adds to an earlier record instead of clearing it.
AnswerRecorder::AnswerRecorder(const std::string& path) : out_(path, std::ios::app) {}

void AnswerRecorder::add(const std::string& method, const std::string& target,
                         const HttpResponse& answer) {
  try {
    const std::string type = contentType(answer);
    json::object line;
    line["method"] = method;
    line["path"] = redactText(target);
    line["status"] = answer.status;
    // A WebSocket greeting is recorded in place of the body, so an empty body counts as empty only
    // when there is no greeting.
    if (answer.body.empty() && !answer.websocket_greeting) {
      line["body"] = "";
    } else if (answer.websocket_greeting) {
      line["body"] = redactSecrets(*answer.websocket_greeting, true);
    } else if (type.starts_with("application/json")) {
      line["body"] = redactSecrets(answer.body, true);
    } else if (type.starts_with("text/plain") || type.empty()) {
      line["body"] = redactSecrets(answer.body, false);
    } else {
      line["body"] = "<" + type + ">";
    }
    // The line is finished before the lock is taken, so threads wait only for the write. Writing
    // it whole under the lock keeps lines from mixing.
    const std::string text = json::serialize(line) + "\n";
    std::lock_guard lock(mutex_);
    out_ << text << std::flush;
  } catch (...) {
    // A record is a test aid: losing one line must never touch the answer.
  }
}

}  // namespace tovek::http
