// Local stand-in for the e-mail API, for development machines and tests. It accepts
// POST /emails with "authorization: Bearer KEY" and a JSON body, prints the verification code of
// each message to the terminal, and answers like the real API ({"id": ...}). With --record it also
// appends one JSON line per accepted message ({contentType, body}) to a file.
//
//   mail-standin --listen HOST:PORT [--key KEY] [--record FILE]
//
// The key defaults to the RESEND_API_KEY environment variable; a request with another key is
// refused with 401, so a mismatched service configuration shows up at once.
#include <unistd.h>

#include <boost/json.hpp>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include "http/server.h"

namespace {

tovek::http::Server* g_server = nullptr;

void on_signal(int) {
  if (g_server) g_server->stop();
}

struct Options {
  std::string host = "127.0.0.1";
  unsigned short port = 8788;
  std::string key;
  std::string record;
};

tovek::http::HttpResponse answer(int status, const boost::json::value& body) {
  tovek::http::HttpResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", "application/json");
  r.body = boost::json::serialize(body);
  return r;
}

std::string messageId() {
  static unsigned long counter = 0;
  return "local-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

tovek::http::HttpResponse handle(const Options& options, const tovek::http::HttpRequest& req) {
  std::string path = req.target.substr(0, req.target.find('?'));
  if (path != "/emails") return answer(404, {{"message", "Not found"}});
  if (req.method != "POST") return answer(405, {{"message", "Method not allowed"}});
  const std::string* auth = req.header("authorization");
  if (!auth || *auth != "Bearer " + options.key) {
    return answer(401, {{"message", "API key is invalid"}});
  }
  boost::system::error_code ec;
  boost::json::value body = boost::json::parse(req.body, ec);
  if (ec || !body.is_object()) return answer(422, {{"message", "Body must be a JSON object"}});
  const auto& obj = body.as_object();

  std::string to;
  if (auto* list = obj.if_contains("to"); list && list->is_array()) {
    for (const auto& item : list->as_array()) {
      if (item.is_string()) to += (to.empty() ? "" : ", ") + std::string(item.as_string());
    }
  }
  std::string text;
  if (auto* t = obj.if_contains("text"); t && t->is_string()) text = std::string(t->as_string());
  std::smatch m;
  std::string code = std::regex_search(text, m, std::regex("\\b[0-9]{6}\\b")) ? m.str() : "";
  if (code.empty()) {
    std::cout << "mail for " << to << ": " << text << std::endl;
  } else {
    std::cout << "Verification code for " << to << ": " << code << std::endl;
  }

  if (!options.record.empty()) {
    const std::string* type = req.header("content-type");
    boost::json::object line{{"contentType", type ? *type : ""}, {"body", body}};
    std::ofstream out(options.record, std::ios::app);
    out << boost::json::serialize(line) << "\n";
  }
  return answer(200, {{"id", messageId()}});
}

bool parse(int argc, char** argv, Options& o) {
  if (const char* k = std::getenv("RESEND_API_KEY")) o.key = k;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--listen") {
      std::string v = value();
      auto colon = v.rfind(':');
      if (colon == std::string::npos) return false;
      o.host = v.substr(0, colon);
      o.port = static_cast<unsigned short>(std::atoi(v.substr(colon + 1).c_str()));
    } else if (a == "--key") {
      o.key = value();
    } else if (a == "--record") {
      o.record = value();
    } else {
      return false;
    }
  }
  return !o.key.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::cerr << "usage: mail-standin --listen HOST:PORT [--key KEY] [--record FILE]\n"
                 "The key comes from --key or RESEND_API_KEY and must be set.\n";
    return 2;
  }
  tovek::http::ServerOptions server_options;
  server_options.host = options.host;
  server_options.port = options.port;
  tovek::http::Server server(server_options,
                             [&options](tovek::http::HttpRequest req, tovek::http::Reply reply) {
                               reply(handle(options, req));
                             });
  unsigned short port = 0;
  try {
    port = server.listen();
  } catch (const std::exception& e) {
    std::cerr << "mail-standin: cannot listen on " << options.host << ":" << options.port << ": "
              << e.what() << "\n";
    return 1;
  }
  g_server = &server;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::cout << "listening on http://" << options.host << ":" << port << std::endl;
  server.run();
  return 0;
}
