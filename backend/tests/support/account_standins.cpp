/*
 * Gives tests two local services to talk to in place of real ones. The mail service is a separate
 * program, started as a child process and observed through two files in a temporary directory: its
 * log, which tells when and where it listens, and a record of messages, from which sign-in codes
 * are picked. The OpenID service is an HTTP server on a thread of the test process; it records
 * each request and answers whether the assertion is valid. Both listen on a port the system picks,
 * so tests must ask the object for the address.
 */
#include "support/account_standins.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "http/server.h"

namespace tovek::testing {

std::string mail_standin_binary() { return TOVEK_MAIL_STANDIN_BINARY; }

namespace {

// A file that does not exist yet reads as empty text, which lets callers poll before the child has
// written anything.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lets the URL parser do the form decoding by treating the body as a query: "a=1&b=2" is parsed as
// "/?a=1&b=2". A body that does not parse gives an empty list.
std::vector<std::pair<std::string, std::string>> decodeForm(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  // The parsed view points into this text: it must outlive the loop below.
  const std::string target = "/?" + body;
  auto parsed = boost::urls::parse_origin_form(target);
  if (!parsed) return out;
  for (auto p : parsed->params()) out.emplace_back(p.key, p.value);
  return out;
}

}  // namespace

// Returns only once the child has announced its address, so base_url_ is set for every constructed
// object; an early exit or 30 seconds of silence throws with the log in the message.
MailStandinProcess::MailStandinProcess(const std::string& key) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/tovek-mail-standin-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  std::string log = dir_ + "/out.log";
  std::string record = dir_ + "/record.jsonl";
  std::string bin = mail_standin_binary();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    FILE* f = freopen(log.c_str(), "w", stdout);
    (void)f;
    // Sends stderr to the same log, so that the child's error messages show up in the exceptions
    // thrown below.
    dup2(1, 2);
    execl(bin.c_str(), bin.c_str(), "--listen", "127.0.0.1:0", "--key", key.c_str(), "--record",
          record.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and buffers copied from the
    // test process, which must not run twice.
    _exit(127);
  }
  const std::string marker = "listening on ";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = output();
    auto pos = out.find(marker);
    // The newline must be there too: the log may be read while the line is half written, and the
    // address would be cut short.
    auto end = pos == std::string::npos ? pos : out.find('\n', pos);
    if (end != std::string::npos) {
      base_url_ = out.substr(pos + marker.size(), end - pos - marker.size());
      return;
    }
    // WNOHANG makes this a poll: it collects the child if it has already ended and otherwise
    // returns at once.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mail-standin exited early:\n" + out);
    }
    usleep(10000);
  }
  throw std::runtime_error("mail-standin did not start:\n" + output());
}

MailStandinProcess::~MailStandinProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waits for the child to end before its directory is removed, and leaves no zombie behind.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string MailStandinProcess::output() const { return readFile(dir_ + "/out.log"); }

// Reads the record afresh on each call, one JSON object per line; a line holding anything else
// throws.
std::vector<boost::json::object> MailStandinProcess::messages() const {
  std::vector<boost::json::object> out;
  std::istringstream in(readFile(dir_ + "/record.jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(boost::json::parse(line).as_object());
  }
  return out;
}

// Runs through all messages without stopping, so the last match wins. Only the first recipient is
// compared, the first six digits in a row are taken, and the result is empty when no message fits.
std::string MailStandinProcess::latest_code(const std::string& to) const {
  std::string code;
  for (const auto& m : messages()) {
    const auto& body = m.at("body").as_object();
    const auto& list = body.at("to").as_array();
    if (list.empty() || list[0].as_string() != to) continue;
    std::string text(body.at("text").as_string());
    std::smatch match;
    if (std::regex_search(text, match, std::regex("[0-9]{6}"))) code = match.str();
  }
  return code;
}

OpenIdStandIn::OpenIdStandIn() {
  http::ServerOptions options;
  options.port = 0;
  // Runs on the server's thread. The answer is true only for a POST carrying both
  // openid.mode=check_authentication and openid.sig=valid; other requests are still recorded, but
  // answered with false.
  server_ = std::make_unique<http::Server>(options, [this](http::HttpRequest req, http::Reply reply) {
    Request r;
    r.target = req.target;
    if (const auto* type = req.header("content-type")) r.content_type = *type;
    r.fields = decodeForm(req.body);
    r.body = req.body;
    r.method = req.method;
    bool valid = req.method == "POST";
    bool checking = false;
    bool signedOk = false;
    for (const auto& [k, v] : r.fields) {
      if (k == "openid.mode" && v == "check_authentication") checking = true;
      if (k == "openid.sig" && v == "valid") signedOk = true;
    }
    valid = valid && checking && signedOk;
    {
      // Recorded before the reply goes out, so a test that has its answer will find the request in
      // requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(r));
    }
    http::HttpResponse res;
    res.headers.emplace_back("content-type", "text/plain");
    res.body = std::string("ns:http://specs.openid.net/auth/2.0\nis_valid:") +
               (valid ? "true" : "false") + "\n";
    reply(std::move(res));
  });
  // Listening comes before the thread starts, so the port is known and endpoint() usable as soon
  // as the constructor returns.
  port_ = server_->listen();
  thread_ = std::thread([this] { server_->run(); });
}

OpenIdStandIn::~OpenIdStandIn() {
  // run() has to return before the join can finish, and the thread must be joined before the
  // server it uses is destroyed.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string OpenIdStandIn::endpoint() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/openid/login";
}

// Hands out a copy made under the lock, as the server thread may be adding to the list meanwhile.
std::vector<OpenIdStandIn::Request> OpenIdStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tovek::testing
