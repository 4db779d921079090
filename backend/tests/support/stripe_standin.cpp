/*
 * Runs an HTTP server on a thread of its own that logs requests and answers from a status and body
 * the test can replace, and decodes form bodies. The handler, answer_with() and requests() share
 * that state under mutex_, so a test may use them while the server runs. listen() comes before the
 * thread starts, so port_ is set when the constructor returns.
 */
#include "support/stripe_standin.h"

#include "http/server.h"

namespace tovek::testing {

StripeStandIn::StripeStandIn() {
  http::ServerOptions options;
  options.port = 0;
  server_ = std::make_unique<http::Server>(options, [this](http::HttpRequest req, http::Reply reply) {
    http::HttpResponse response;
    response.headers.emplace_back("content-type", "application/json");
    std::lock_guard lock(mutex_);
    // Logged before the reply, so a client that has its response will find its request in
    // requests().
    requests_.push_back({req.method, req.target, req.headers, req.body});
    if (req.method == "POST" && req.target == "/v1/checkout/sessions") {
      response.status = status_;
      response.body = body_;
    } else {
      response.status = 404;
      response.body = R"({"error":{"message":"Unrecognized request URL."}})";
    }
    reply(std::move(response));
  });
  port_ = server_->listen();
  thread_ = std::thread([this] { server_->run(); });
}

StripeStandIn::~StripeStandIn() {
  // The thread ends when run() returns, so stop() has to come before join().
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string StripeStandIn::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void StripeStandIn::answer_with(int status, std::string json_body) {
  std::lock_guard lock(mutex_);
  status_ = status;
  body_ = std::move(json_body);
}

std::vector<StripeStandIn::Request> StripeStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

namespace {
std::string decode_component(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      // An escape needs two characters after it: "%41" becomes "A", while a trailing "%4" is
      // copied unchanged.
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> decode_form(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = 0;
  while (start < body.size()) {
    // "a=1&b" gives {"a","1"} and {"b",""}; a trailing '&' adds no field.
    std::size_t amp = body.find('&', start);
    if (amp == std::string::npos) amp = body.size();
    const std::string pair = body.substr(start, amp - start);
    const std::size_t eq = pair.find('=');
    fields.emplace_back(decode_component(pair.substr(0, eq)),
                        eq == std::string::npos ? "" : decode_component(pair.substr(eq + 1)));
    start = amp + 1;
  }
  return fields;
}

}  // namespace tovek::testing
