// Defences of the service that need no running service: what the access log may show, the limits
// on guessing sign-in secrets (on a settable clock), strict request framing on a real socket, the
// checkout return origin, and a clean stop that leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <thread>

#include "domain/errors.h"
#include "http/economy_routes.h"
#include "http/route_context.h"
#include "http/routes.h"
#include "http/server.h"
#include "http/sign_in_guards.h"

using namespace tovek::http;
namespace json = boost::json;

// Present only in a build with LeakSanitizer.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using Admission = std::variant<std::shared_ptr<SignInGuards::LogInTicket>, std::int64_t>;

std::int64_t waitOf(const Admission& a) {
  const auto* wait = std::get_if<std::int64_t>(&a);
  return wait ? *wait : 0;
}

std::shared_ptr<SignInGuards::LogInTicket> ticketOf(Admission a) {
  auto* ticket = std::get_if<std::shared_ptr<SignInGuards::LogInTicket>>(&a);
  return ticket ? *ticket : nullptr;
}

}  // namespace

TEST(Hardening, AccessLogHidesSecretPathSegments) {
  struct Case {
    const char* target;
    const char* logged;
  };
  for (const auto& c : {
           Case{"/api/auth/steam/poll/steam_abc123", "/api/auth/steam/poll/[hidden]"},
           Case{"/auth/steam/poll/steam_abc123?x=1", "/auth/steam/poll/[hidden]"},
           Case{"/api/auth/steam/poll/a/b", "/api/auth/steam/poll/[hidden]"},
           Case{"/api/auth/steam/poll/", "/api/auth/steam/poll/"},
           Case{"/api/auth/steam/callback?state=steam_x&openid.sig=s", "/api/auth/steam/callback"},
           Case{"/api/lobbies/lobby_1", "/api/lobbies/lobby_1"},
           Case{"/api/health", "/api/health"},
       }) {
    EXPECT_EQ(loggedPath(c.target), c.logged) << c.target;
  }
}

TEST(Hardening, FailedLogInsAreDelayedPerAccountAndAddress) {
  GuessLimits limits;
  limits.freeAccountFailures = 3;
  limits.freeAddressFailures = 5;
  limits.firstDelayMs = 1000;
  limits.maxDelayMs = 4000;
  SignInGuards guards(limits);
  std::int64_t now = 1'000'000;

  auto admit = [&](const std::string& account, const std::string& address) {
    return ticketOf(guards.admitLogIn(account, address, now));
  };
  auto fail = [&](const std::string& account, const std::string& address) {
    auto ticket = admit(account, address);
    ASSERT_TRUE(ticket) << account << " from " << address;
    ticket->failed(now);
  };
  // Three failures of one account from one address are free; then that address waits, while the
  // owner signing in from another does not.
  for (int i = 0; i < 3; ++i) fail("a@x.org", "10.0.0.1");
  EXPECT_EQ(waitOf(guards.admitLogIn("a@x.org", "10.0.0.1", now)), 1000);
  auto owner = admit("a@x.org", "10.0.0.2");
  ASSERT_TRUE(owner);
  owner->succeeded();
  EXPECT_EQ(waitOf(guards.admitLogIn("a@x.org", "10.0.0.1", now)), 1000);
  fail("b@x.org", "10.0.0.1");  // other accounts do not

  // Each further failure doubles the delay, up to the cap.
  for (std::int64_t expected : {2000, 4000, 4000}) {
    now += 4000;
    fail("a@x.org", "10.0.0.1");
    EXPECT_EQ(waitOf(guards.admitLogIn("a@x.org", "10.0.0.1", now)), expected);
  }

  // A success clears the account's failures.
  now += 4000;
  admit("a@x.org", "10.0.0.3")->succeeded();
  for (int i = 0; i < 3; ++i) fail("a@x.org", "10.0.0.3");

  // One address guessing across accounts waits too, and a success from it does not clear that.
  for (int i = 0; i < 4; ++i) fail("guess" + std::to_string(i) + "@x.org", "10.0.0.50");
  admit("mine@x.org", "10.0.0.50")->succeeded();
  fail("guess4@x.org", "10.0.0.50");
  EXPECT_EQ(waitOf(guards.admitLogIn("mine@x.org", "10.0.0.50", now)), 1000);
  now += 1000;
  EXPECT_TRUE(admit("mine@x.org", "10.0.0.50"));
}

TEST(Hardening, ConcurrentLogInsCannotOutrunTheLimit) {
  GuessLimits limits;
  limits.freeAccountFailures = 3;
  SignInGuards guards(limits);
  const std::int64_t now = 5000;
  // Attempts still being checked count against the free ones: past them, one at a time.
  std::vector<std::shared_ptr<SignInGuards::LogInTicket>> pending;
  for (int i = 0; i < 3; ++i) {
    pending.push_back(ticketOf(guards.admitLogIn("a@x.org", "10.0.0.1", now)));
    ASSERT_TRUE(pending.back());
  }
  EXPECT_GT(waitOf(guards.admitLogIn("a@x.org", "10.0.0.1", now)), 0);
  // An attempt that ends without a verdict (its request was dropped) counts as a failure.
  pending.clear();
  EXPECT_EQ(waitOf(guards.admitLogIn("a@x.org", "10.0.0.1", now)), 1000);
  EXPECT_EQ(tooManyLogInsMessage(1000), "Too many failed log ins. Try again in 1 second.");
  EXPECT_EQ(tooManyLogInsMessage(2500), "Too many failed log ins. Try again in 3 seconds.");
}

TEST(Hardening, WrongCodesSpendTheVerification) {
  SignInGuards guards;  // five wrong codes per verification
  for (int i = 1; i <= 4; ++i) {
    EXPECT_FALSE(guards.wrongCode("emailv_1", 100)) << i;
    EXPECT_FALSE(guards.verificationSpent("emailv_1"));
  }
  EXPECT_TRUE(guards.wrongCode("emailv_1", 100));
  EXPECT_TRUE(guards.verificationSpent("emailv_1"));
  EXPECT_FALSE(guards.verificationSpent("emailv_2"));
}

TEST(Hardening, ReturnOriginOfAPageAddress) {
  tovek::store::TovekStore store(tovek::store::StoreOptions{.seed = false});
  tovek::Settings settings;
  struct Case {
    const char* returnOrigin;
    const char* origin;  // empty: refused
  };
  for (const auto& c : {
           Case{"https://play.example.com:8443/shop/index.html?x=1#top",
                "https://play.example.com:8443"},
           Case{"HTTPS://Play.Example.com:443/#", "https://play.example.com"},
           Case{"http://127.0.0.1:5173/#/shop", "http://127.0.0.1:5173"},
           Case{"https://a.example/x#y#z", ""},
           Case{"not a url", ""},
       }) {
    HttpRequest request{.method = "POST",
                        .target = "/store/crowns/checkout",
                        .headers = {{"content-type", "application/json"}},
                        .body = json::serialize(json::object{{"returnOrigin", c.returnOrigin}})};
    RouteContext ctx(store, settings, request, "/store/crowns/checkout", {}, "");
    if (*c.origin) {
      EXPECT_EQ(economy::checkoutReturnOrigin(ctx), c.origin) << c.returnOrigin;
    } else {
      EXPECT_THROW(economy::checkoutReturnOrigin(ctx), tovek::ServiceError) << c.returnOrigin;
    }
  }
}

namespace {

namespace asio = boost::asio;

// A server answering every request with 200 "ok", on its own thread.
class EchoServer {
 public:
  explicit EchoServer(ServerOptions options = ServerOptions{.port = 0})
      : server_(std::move(options), [](HttpRequest, Reply reply) {
          HttpResponse r;
          r.body = "ok";
          reply(std::move(r));
        }) {
    port_ = server_.listen();
    thread_ = std::thread([this] { server_.run(); });
  }
  ~EchoServer() {
    server_.stop();
    thread_.join();
  }
  Server& server() { return server_; }
  unsigned short port() const { return port_; }
  // Sends `raw` on a new connection (from `from`); returns everything read until the server
  // closes.
  std::string exchange(const std::string& raw, const char* from = "127.0.0.1") {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    socket.bind({asio::ip::make_address(from), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), port_});
    // A connection the server closes at once may be reset before the request is written or
    // before the write side is shut: that reads as no answer, not as a failure of the test.
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(raw), ec);
    if (!ec) socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec) return {};
    std::string out;
    char chunk[4096];
    for (;;) {
      std::size_t n = socket.read_some(asio::buffer(chunk), ec);
      out.append(chunk, n);
      if (ec) break;
    }
    return out;
  }

 private:
  Server server_;
  unsigned short port_ = 0;
  std::thread thread_;
};

}  // namespace

TEST(Hardening, ExactlyOneHostHeaderOnHttp11) {
  EchoServer server;
  struct Case {
    std::string head;
    bool accepted;
  };
  for (const Case& c : {
           Case{"GET /x HTTP/1.1\r\nHost: a\r\n", true},
           Case{"GET /x HTTP/1.1\r\n", false},
           Case{"GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n", false},
           Case{"GET /x HTTP/1.1\r\nHost: a\r\nhost: a\r\n", false},
           Case{"GET /x HTTP/1.0\r\n", true},
           Case{"GET /x HTTP/1.0\r\nHost: a\r\nHost: b\r\n", false},
       }) {
    const std::string answer = server.exchange(c.head + "\r\n");
    EXPECT_EQ(answer.starts_with("HTTP/1.1 200 "), c.accepted) << c.head << answer;
    if (!c.accepted) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << c.head << answer;
      EXPECT_NE(answer.find("A request needs exactly one Host header."), std::string::npos);
    }
  }
}

TEST(Hardening, AmbiguousFramingIsRefusedAndClosed) {
  EchoServer server;
  const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\n";
  // Each would smuggle "GET /smuggled" past a proxy that frames the body the other way.
  const std::string tail = "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n";
  for (const std::string& framing : {
           std::string("Transfer-Encoding: chunked, identity\r\nContent-Length: 5\r\n"),
           std::string("Transfer-Encoding: xchunked\r\nContent-Length: 5\r\n"),
           std::string("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"),
           std::string("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"),
           std::string("Transfer-Encoding: gzip, chunked\r\n"),
           std::string("Transfer-Encoding: identity\r\n"),
           std::string("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
           std::string("Content-Length: 5\r\nContent-Length: 6\r\n"),
           std::string("Content-Length: 5, 6\r\n"),
       }) {
    std::string answer = server.exchange(head + framing + "\r\n" + tail);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << framing << answer;
    EXPECT_NE(answer.find("Invalid request framing."), std::string::npos) << framing;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << framing;
    EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << framing << answer;
  }
  // The sound forms still work, and keep the connection for the next request.
  for (const std::string& framing : {std::string("Transfer-Encoding: chunked\r\n"),
                                     std::string("Transfer-Encoding: Chunked\r\n"),
                                     std::string("Content-Length: 5\r\nContent-Length: 5\r\n")}) {
    const std::string body = framing.find("Transfer") != std::string::npos
                                 ? std::string("5\r\nhello\r\n0\r\n\r\n")
                                 : std::string("hello");
    std::string answer =
        server.exchange(head + framing + "\r\n" + body + "GET /next HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << framing << answer;
    EXPECT_NE(answer.find("HTTP/1.1 200 ", 10), std::string::npos) << framing << answer;
  }
}

TEST(Hardening, CleanStopLeavesNothingBehind) {
  if (!__lsan_do_recoverable_leak_check) GTEST_SKIP() << "needs a LeakSanitizer build";
  for (int i = 0; i < 3; ++i) {
    EchoServer server;
    EXPECT_TRUE(server.exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n").starts_with("HTTP/1.1 200"));
  }
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}

namespace {

// An idle connection from `from` (a loopback address), kept open.
asio::ip::tcp::socket idleConnection(asio::io_context& io, unsigned short port, const char* from) {
  asio::ip::tcp::socket socket(io);
  socket.open(asio::ip::tcp::v4());
  socket.bind({asio::ip::make_address(from), 0});
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  return socket;
}

}  // namespace

TEST(Hardening, ConnectionsPerClientAddressAreCapped) {
  ServerOptions options{.port = 0};
  options.max_connections_per_address = 4;
  options.uncapped_addresses = {"127.0.0.3"};
  EchoServer server(options);
  const std::string get = "GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(idleConnection(io, server.port(), "127.0.0.1"));
  // The fifth from the same address is closed at once: nothing is answered on it.
  EXPECT_EQ(server.exchange(get, "127.0.0.1"), "");
  EXPECT_GE(server.server().refused_connections(), 1);
  // Other addresses are not held up, nor is a trusted proxy, however many it holds.
  EXPECT_TRUE(server.exchange(get, "127.0.0.2").starts_with("HTTP/1.1 200 "));
  for (int i = 0; i < 6; ++i) idle.push_back(idleConnection(io, server.port(), "127.0.0.3"));
  EXPECT_TRUE(server.exchange(get, "127.0.0.3").starts_with("HTTP/1.1 200 "));
  // Once one of them closes, the address may connect again.
  idle.front().close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string answer;
  while ((answer = server.exchange(get, "127.0.0.1")).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
}

// Out of file descriptors, accept pauses instead of failing again at once (a full core spent on
// a connection it cannot take), and serves again once descriptors are free.
TEST(Hardening, AcceptPausesWhileOutOfFileDescriptors) {
  EchoServer server;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Room for a few more descriptors than are open now.
  int open = 0;
  for (int fd = 0; fd < 65536; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) open = fd + 1;
  }
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(open + 6);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  asio::io_context io;
  // Opened before the descriptors run out (the server's threads would take one freed later).
  asio::ip::tcp::socket last(io);
  {
    boost::system::error_code ec;
    last.open(asio::ip::tcp::v4(), ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  std::vector<asio::ip::tcp::socket> clients;
  for (int i = 0; i < 4096; ++i) {
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.open(asio::ip::tcp::v4(), ec);
    if (ec) break;
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()}, ec);
    if (ec) break;
    clients.push_back(std::move(socket));
  }
  // Every descriptor is taken now; the server has none left to accept the last client with.
  ASSERT_FALSE(clients.empty());
  {
    boost::system::error_code ec;
    last.connect({asio::ip::make_address("127.0.0.1"), server.port()}, ec);
    ASSERT_FALSE(ec) << ec.message();
    clients.push_back(std::move(last));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server.server().accept_pauses() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const long pauses = server.server().accept_pauses();
  clients.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GE(pauses, 1);
  EXPECT_TRUE(server.exchange("GET /x HTTP/1.1\r\nHost: a\r\n\r\n").starts_with("HTTP/1.1 200 "));
}
