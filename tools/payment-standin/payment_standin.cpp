// Local stand-in for the payment provider's hosted checkout, for development machines and tests.
//
//   payment-standin --listen HOST:PORT --webhook URL [--public-url URL] [--deliveries N]
//
// It answers the checkout-session creation call the service makes (POST /v1/checkout/sessions with
// "authorization: Bearer KEY" and a form body) with {id, url}. The url is a checkout page a person
// completes by hand with one button; completing it sends a signed `checkout.session.completed`
// event to the service's webhook and then redirects the browser to the session's success URL. The
// page's cancel link leads to the cancel URL.
//
// Keys come from STRIPE_SECRET_KEY (the API key the service must send) and STRIPE_WEBHOOK_SECRET
// (signs the webhook), both required. --deliveries sends each event more than once, as the real
// provider may, so duplicate handling can be seen end to end.
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "http/server.h"
#include "integrations/http_post.h"
#include "integrations/stripe.h"

namespace {

using tovek::http::HttpRequest;
using tovek::http::HttpResponse;

struct Options {
  std::string host = "127.0.0.1";
  unsigned short port = 8789;
  std::string webhook;
  std::string public_url;  // base of the checkout page addresses; the listen address by default
  int deliveries = 1;
  std::string key;
  std::string webhook_secret;
};

// One checkout, kept from its creation until the program exits. The paid flag changes once, after
// the webhook has accepted the event.
struct Session {
  std::string id;
  // Names keep their full bracketed form, such as "metadata[user]"; nothing is nested, and lookups
  // spell out the whole name.
  std::map<std::string, std::string> fields;  // the creation form, decoded
  bool paid = false;
};

// Gives two characters for each byte, high half first, so 16 bytes make a 32-character text.
std::string randomHex(std::size_t bytes) {
  static std::random_device device;
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const unsigned value = device() & 0xff;
    out += kHex[value >> 4];
    out += kHex[value & 15];
  }
  return out;
}

// Returns -1 for a character that is not a hex digit, which formDecode uses to recognise a broken
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one name or value of a form body. A broken or cut-off escape is kept as it stands, so
// "100%" and "%zz" come out unchanged.
std::string formDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      // Two hex digits make one byte: "%41" is 4 * 16 + 1 = 65, the letter A. Skipping two more
      // characters here leaves the loop's own step to pass the last one.
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Splits at "&" and "=" first and decodes afterwards, so an encoded separator stays inside its
// value: "a=b%3Dc" gives a the value "b=c".
std::map<std::string, std::string> parseForm(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const std::string name = formDecode(pair.substr(0, eq));
    // A name without "=" gets an empty value.
    const std::string value = eq == std::string_view::npos ? "" : formDecode(pair.substr(eq + 1));
    // emplace does not replace an existing entry, so the first of two equal names wins: "a=1&a=2"
    // keeps 1. Pairs with an empty name are dropped.
    if (!name.empty()) fields.emplace(name, value);
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return fields;
}

// Both kinds of quotes are replaced too, because the result is used inside attributes such as href
// as well as between tags. Working character by character in one pass keeps the "&" of a new
// entity from being escaped again.
std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Compares the prefix exactly, so the scheme must be in lower case.
bool isWebAddress(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

HttpResponse json(int status, const boost::json::value& body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", "application/json");
  r.body = boost::json::serialize(body);
  return r;
}

// Wraps the message in an "error" object, the shape in which API callers get each refusal. Browser
// pages use page instead.
HttpResponse apiError(int status, std::string_view message) {
  return json(status, {{"error", {{"message", message}, {"type", "invalid_request_error"}}}});
}

// The title is escaped here but inner is inserted as it is, so callers must run htmlEscape over
// each outside text they put into it.
HttpResponse page(int status, std::string_view title, const std::string& inner) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", "text/html; charset=utf-8");
  // The page changes once the session is paid. Without this a browser could show a stored copy
  // that still has the pay button.
  r.headers.emplace_back("cache-control", "no-store");
  // Keeps the checkout address, which contains the session id, out of the referrer sent to the
  // next site.
  r.headers.emplace_back("referrer-policy", "no-referrer");
  r.body = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
           htmlEscape(title) +
           "</title><style>body{font-family:system-ui,sans-serif;background:#101315;color:#e8edf2;"
           "display:grid;place-items:center;min-height:100vh;margin:0}main{background:#15191c;"
           "border:1px solid #293137;border-radius:12px;padding:28px;max-width:420px}"
           "button{font:inherit;font-weight:600;padding:10px 18px;border:0;border-radius:8px;"
           "background:#74b087;color:#0d1510;cursor:pointer}a{color:#9fd3b0}"
           ".muted{color:#9aa6b0}</style></head><body><main>" +
           inner + "</main></body></html>";
  return r;
}

HttpResponse redirect(const std::string& location) {
  HttpResponse r;
  // 303 tells the browser to fetch the new address with GET, although it arrived here by
  // submitting a form with POST.
  r.status = 303;
  r.headers.emplace_back("location", location);
  r.headers.emplace_back("referrer-policy", "no-referrer");
  return r;
}

// A missing field and an empty one both give an empty text.
std::string field(const Session& s, const std::string& name) {
  auto it = s.fields.find(name);
  return it == s.fields.end() ? std::string() : it->second;
}

std::string priceText(const Session& s) {
  const long cents =
      std::strtol(field(s, "line_items[0][price_data][unit_amount]").c_str(), nullptr, 10);
  // Adding 100 and dropping the first digit keeps the leading zero: for 1205 cents the remainder
  // is 5, 105 becomes "05", and the price reads $12.05.
  const std::string fraction = std::to_string(100 + cents % 100).substr(1);
  return "$" + std::to_string(cents / 100) + "." + fraction;
}

// The event the provider sends once a checkout is paid, with the metadata the session was given.
std::string completedEvent(const Session& s) {
  boost::json::object metadata;
  const std::string prefix = "metadata[";
  for (const auto& [name, value] : s.fields) {
    if (name.starts_with(prefix) && name.ends_with("]")) {
      // Cuts the key from between the brackets. "metadata[user]" has 14 characters; taking away
      // the 9 of the prefix and the closing bracket leaves the 4 of "user".
      metadata[name.substr(prefix.size(), name.size() - prefix.size() - 1)] = value;
    }
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The status texts are fixed as complete and paid because complete builds this event only when
  // the buyer has pressed the button. The session's own paid flag is still false at that moment.
  boost::json::object session{
      {"id", s.id},
      {"object", "checkout.session"},
      {"mode", "payment"},
      {"status", "complete"},
      {"payment_status", "paid"},
      {"client_reference_id", field(s, "client_reference_id")},
      {"amount_total",
       std::strtoll(field(s, "line_items[0][price_data][unit_amount]").c_str(), nullptr, 10)},
      {"currency", field(s, "line_items[0][price_data][currency]")},
      {"metadata", metadata},
  };
  // Each call makes a new event id. Repeated deliveries share an id only because complete calls
  // this once and sends the same text again.
  boost::json::object event{{"id", "evt_local_" + randomHex(12)},
                            {"object", "event"},
                            {"type", "checkout.session.completed"},
                            {"created", now},
                            {"data", {{"object", session}}}};
  return boost::json::serialize(event);
}

// Sends the event, signed as the provider signs it. Returns an empty text on success, else what
// went wrong.
std::string deliver(const Options& options, const std::string& payload) {
  // Taken anew for each delivery, so repeated deliveries of one event can carry different
  // timestamps and signatures.
  const std::string timestamp =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count());
  // The signature is computed over this timestamp and this exact payload. The header must carry
  // the same timestamp and the request the same text, so the JSON must not be serialized again in
  // between.
  const std::string signature =
      "t=" + timestamp +
      ",v1=" + tovek::stripe::expectedSignature(options.webhook_secret, timestamp, payload);
  const auto result = tovek::integrations::httpPost(
      options.webhook, {"content-type: application/json", "stripe-signature: " + signature},
      payload, 15L);
  if (!result.sent) return "the service did not answer at " + options.webhook;
  // Any 2xx status counts as accepted; everything else, redirects included, is a failure. The
  // answer's body goes into the message so the cause can be seen in the terminal and on the page.
  if (result.status < 200 || result.status > 299) {
    return "the service answered " + std::to_string(result.status) + ": " + result.body;
  }
  return "";
}

// Serves both sides of a checkout: the service creates a session through the API path, and the
// browser then views and pays it under /checkout/. The two meet in sessions_, which lives in
// memory only, so a restart forgets open checkouts.
class Standin {
 public:
  explicit Standin(Options options) : options_(std::move(options)) {}

  // Must be called before the first session is created, since create puts this base in front of
  // each checkout address. It is separate from the constructor because the port is known only
  // after listening.
  void setBase(std::string base) { base_ = std::move(base); }

  HttpResponse handle(const HttpRequest& req) {
    // Drops the query. Without a "?" find returns npos and substr keeps the whole target.
    const std::string path = req.target.substr(0, req.target.find('?'));
    if (path == "/v1/checkout/sessions") {
      if (req.method != "POST") return apiError(405, "Method not allowed.");
      return create(req);
    }
    const std::string prefix = "/checkout/";
    if (path.starts_with(prefix)) {
      std::string rest = path.substr(prefix.size());
      const bool pay = rest.ends_with("/pay");
      // Removes the four characters of "/pay", leaving the session id for the lookup.
      if (pay) rest.resize(rest.size() - 4);
      auto it = sessions_.find(rest);
      if (it == sessions_.end()) {
        return page(404, "Unknown checkout",
                    "<h1>Unknown checkout</h1><p>No such checkout session.</p>");
      }
      // Only a POST pays. Opening the /pay address with GET gets the 405 page, so following a link
      // cannot complete a checkout.
      if (pay && req.method == "POST") return complete(it->second);
      if (!pay && req.method == "GET") return checkoutPage(it->second);
      return page(405, "Not allowed", "<h1>Not allowed</h1>");
    }
    return apiError(404, "Unrecognized request URL.");
  }

 private:
  HttpResponse create(const HttpRequest& req) {
    const std::string* auth = req.header("authorization");
    // The header must match in full, including the capital B and the single space, and is checked
    // before the form is parsed.
    if (!auth || *auth != "Bearer " + options_.key) {
      return apiError(401, "Invalid API Key provided.");
    }
    Session s;
    s.fields = parseForm(req.body);
    const std::string success = field(s, "success_url");
    const std::string cancel = field(s, "cancel_url");
    // Both addresses end up in links or a redirect later, so relative ones and other schemes are
    // refused at creation, where the calling service sees the error.
    if (!isWebAddress(success) || !isWebAddress(cancel)) {
      return apiError(400, "success_url and cancel_url must be http or https addresses.");
    }
    // Checks presence only; priceText and completedEvent convert the text to a number later.
    if (field(s, "line_items[0][price_data][unit_amount]").empty()) {
      return apiError(400, "Missing required param: line_items[0][price_data][unit_amount].");
    }
    s.id = "cs_local_" + randomHex(16);
    const std::string url = base_ + "/checkout/" + s.id;
    // Copied because s is moved into the map on the next line, while the id is still needed for
    // the log and the answer.
    const std::string id = s.id;
    sessions_.emplace(id, std::move(s));
    std::cout << "checkout session " << id << " created" << std::endl;
    return json(200, {{"id", id}, {"object", "checkout.session"}, {"url", url}});
  }

  HttpResponse checkoutPage(const Session& s) {
    const std::string name = field(s, "line_items[0][price_data][product_data][name]");
    // A paid session shows no button, only the way back to the success address.
    if (s.paid) {
      return page(200, "Checkout complete",
                  "<h1>Already paid</h1><p><a href=\"" + htmlEscape(successUrl(s)) +
                      "\" rel=\"noreferrer\">Return to Tovek</a></p>");
    }
    return page(200, "Tovek test checkout",
                "<p class=\"muted\">Local test checkout: no money moves.</p><h1>" +
                    htmlEscape(name) + "</h1><p>" +
                    htmlEscape(field(s, "line_items[0][price_data][product_data][description]")) +
                    "</p><p><strong>" + priceText(s) +
                    "</strong></p><form method=\"post\" action=\"/checkout/" + htmlEscape(s.id) +
                    "/pay\"><button type=\"submit\">Pay " + priceText(s) +
                    "</button></form><p><a href=\"" + htmlEscape(field(s, "cancel_url")) +
                    "\" rel=\"noreferrer\">Cancel and return</a></p>");
  }

  HttpResponse complete(Session& s) {
    // Pressing the button again or reloading after payment just redirects and sends no further
    // event.
    if (s.paid) return redirect(successUrl(s));
    const std::string payload = completedEvent(s);
    for (int i = 0; i < options_.deliveries; ++i) {
      const std::string failure = deliver(options_, payload);
      // The first failed delivery ends the loop and leaves the session unpaid, so the button can
      // be pressed again. With three deliveries and a failure on the second, the service has
      // already received the event once, and the next try sends one with a new id.
      if (!failure.empty()) {
        std::cout << "checkout session " << s.id << ": webhook failed: " << failure << std::endl;
        return page(502, "Webhook failed",
                    "<h1>Payment not confirmed</h1><p>The webhook could not be delivered: " +
                        htmlEscape(failure) + "</p>");
      }
    }
    // Set only after all deliveries were accepted.
    s.paid = true;
    std::cout << "checkout session " << s.id << " paid" << std::endl;
    return redirect(successUrl(s));
  }

  // Puts the session id in place of the first marker, so "?s={CHECKOUT_SESSION_ID}" ends in the
  // real id. An address without the marker is returned unchanged.
  static std::string successUrl(const Session& s) {
    std::string url = field(s, "success_url");
    const std::string marker = "{CHECKOUT_SESSION_ID}";
    if (auto at = url.find(marker); at != std::string::npos) url.replace(at, marker.size(), s.id);
    return url;
  }

  Options options_;
  std::string base_;
  // Inserting into a std::map leaves references to other entries valid, so complete can work on a
  // session by reference. Entries are never removed.
  std::map<std::string, Session> sessions_;
};

// Takes the two secrets from the environment only and the rest from the command line. An unknown
// option makes it return false, and main then prints the usage.
bool parse(int argc, char** argv, Options& o) {
  if (const char* k = std::getenv("STRIPE_SECRET_KEY")) o.key = k;
  if (const char* k = std::getenv("STRIPE_WEBHOOK_SECRET")) o.webhook_secret = k;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i forward, so the value is not read as an option next. A missing value gives an empty
    // text, which the checks refuse for all options but --public-url, where empty means the
    // default.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--listen") {
      const std::string v = value();
      // Splitting at the last colon keeps a host that contains colons itself in one piece.
      const auto colon = v.rfind(':');
      if (colon == std::string::npos) return false;
      o.host = v.substr(0, colon);
      o.port = static_cast<unsigned short>(std::atoi(v.substr(colon + 1).c_str()));
    } else if (a == "--webhook") {
      o.webhook = value();
    } else if (a == "--public-url") {
      o.public_url = value();
    } else if (a == "--deliveries") {
      o.deliveries = std::atoi(value().c_str());
    } else {
      return false;
    }
  }
  // This also catches a --deliveries text that is not a number, since atoi turns it into 0.
  return !o.key.empty() && !o.webhook_secret.empty() && isWebAddress(o.webhook) &&
         o.deliveries >= 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::cerr << "usage: payment-standin --listen HOST:PORT --webhook URL [--public-url URL] "
                 "[--deliveries N]\n"
                 "STRIPE_SECRET_KEY and STRIPE_WEBHOOK_SECRET must be set.\n";
    return 2;
  }
  Standin standin(options);
  tovek::http::ServerOptions server_options;
  server_options.host = options.host;
  server_options.port = options.port;
  // The handler refers to standin, which is declared before the server and therefore destroyed
  // after it.
  tovek::http::Server server(server_options, [&standin](HttpRequest req, tovek::http::Reply reply) {
    reply(standin.handle(req));
  });
  unsigned short port = 0;
  try {
    port = server.listen();
  } catch (const std::exception& e) {
    std::cerr << "payment-standin: cannot listen on " << options.host << ":" << options.port << ": "
              << e.what() << "\n";
    return 1;
  }
  // Uses the port that listen returned, not the one asked for.
  const std::string own = "http://" + options.host + ":" + std::to_string(port);
  // Trailing slashes are removed because create appends "/checkout/" to the base.
  std::string base = options.public_url.empty() ? own : options.public_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  standin.setBase(base);
  server.stop_on_signals();
  std::cout << "listening on " << own << std::endl;
  server.run();
  return 0;
}
