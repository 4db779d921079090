// Stand-ins for the outside services of sign-in, for API tests:
//  - MailStandinProcess runs the real tools/mail-standin binary on a free port with a key and a
//    record file, and reads back what the service sent.
//  - OpenIdStandIn answers check_authentication inside the test process: an assertion whose
//    `openid.sig` is "valid" is confirmed ("is_valid:true"), anything else is not.
#pragma once

#include <sys/types.h>

#include <boost/json.hpp>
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

class MailStandinProcess {
 public:
  explicit MailStandinProcess(const std::string& key);
  ~MailStandinProcess();
  MailStandinProcess(const MailStandinProcess&) = delete;
  MailStandinProcess& operator=(const MailStandinProcess&) = delete;

  const std::string& base_url() const { return base_url_; }
  // Every accepted message so far: {contentType, body}.
  std::vector<boost::json::object> messages() const;
  // The six-digit code of the newest message to `to`; empty when none.
  std::string latest_code(const std::string& to) const;
  // What the stand-in printed.
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string base_url_;
};

class OpenIdStandIn {
 public:
  struct Request {
    std::string target;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> fields;  // decoded form fields, in order
    std::string body;                                         // as it came
    std::string method;
  };

  OpenIdStandIn();
  ~OpenIdStandIn();
  OpenIdStandIn(const OpenIdStandIn&) = delete;
  OpenIdStandIn& operator=(const OpenIdStandIn&) = delete;

  // The provider endpoint ("http://127.0.0.1:PORT/openid/login").
  std::string endpoint() const;
  std::vector<Request> requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  unsigned short port_ = 0;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

// Path of the built mail stand-in (compiled in by CMake).
std::string mail_standin_binary();

}  // namespace tovek::testing
