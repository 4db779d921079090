// A local stand-in for Stripe's API, run inside the test process on 127.0.0.1 (port 0). It
// records every request and answers POST /v1/checkout/sessions with a configurable status and
// JSON body, so tests can check exactly what the service sent and how it reads the answer.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovek::http {
class Server;
}

namespace tovek::testing {

class StripeStandIn {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
  };

  StripeStandIn();
  ~StripeStandIn();
  StripeStandIn(const StripeStandIn&) = delete;
  StripeStandIn& operator=(const StripeStandIn&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:PORT"
  // The next answers to checkout-session requests (default: 200 with an id and url).
  void answer_with(int status, std::string json_body);
  std::vector<Request> requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  int status_ = 200;
  std::string body_ = R"({"id":"cs_test_1","url":"https://checkout.stripe.test/c/pay/cs_test_1"})";
  unsigned short port_ = 0;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

// Decodes an application/x-www-form-urlencoded body into its fields, in order.
std::vector<std::pair<std::string, std::string>> decode_form(const std::string& body);

}  // namespace tovek::testing
