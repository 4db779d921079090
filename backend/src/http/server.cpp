#include "http/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace tovek::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr std::size_t kDrainLimit = 64 * 1024 * 1024;

HttpResponse TooLarge() {
  HttpResponse r;
  r.status = 413;
  r.headers = {{"access-control-allow-origin", "*"},
               {"access-control-allow-methods", "GET,POST,PATCH,DELETE,OPTIONS"},
               {"access-control-allow-headers", "authorization,content-type"},
               {"access-control-max-age", "86400"},
               {"content-type", "application/json"},
               {"cache-control", "no-store"}};
  r.body = R"({"error":"Request body is too large."})";
  return r;
}

HttpResponse BadHost() {
  HttpResponse r = TooLarge();
  r.status = 400;
  r.body = R"({"error":"A request needs exactly one Host header."})";
  return r;
}

// HTTP/1.1 requires one Host header; two could be read differently by a proxy in front (and by
// anything that builds addresses from it). HTTP/1.0 may leave it out, but never send two.
bool hasBadHost(const bhttp::request_header<>& head) {
  const std::size_t hosts = head.count(bhttp::field::host);
  return hosts > 1 || (hosts == 0 && head.version() >= 11);
}

HttpResponse BadFraming() {
  HttpResponse r = TooLarge();
  r.status = 400;
  r.body = R"({"error":"Invalid request framing."})";
  return r;
}

// Errors of a head whose body length cannot be told for sure: answered 400, then closed.
bool isFramingError(const beast::error_code& ec) {
  return ec == bhttp::error::bad_content_length || ec == bhttp::error::multiple_content_length ||
         ec == bhttp::error::bad_transfer_encoding;
}

// The body of a request is framed either by one Content-Length or by Transfer-Encoding "chunked"
// alone. Any other transfer coding, or both headers at once, could be read differently by a proxy
// in front of the service (request smuggling), so such a request is refused.
bool hasAmbiguousFraming(const bhttp::request_header<>& head) {
  int codings = 0;
  bool chunkedOnly = true;
  for (const auto& field : head) {
    if (field.name() != bhttp::field::transfer_encoding) continue;
    for (auto coding : bhttp::token_list{field.value()}) {
      ++codings;
      if (!beast::iequals(coding, "chunked")) chunkedOnly = false;
    }
    if (bhttp::token_list{field.value()}.begin() == bhttp::token_list{field.value()}.end()) {
      chunkedOnly = false;  // a Transfer-Encoding without any coding
      ++codings;
    }
  }
  if (codings == 0) return false;
  return codings != 1 || !chunkedOnly || head.count(bhttp::field::content_length) > 0;
}

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  explicit WebSocketSession(tcp::socket socket) : ws_(std::move(socket)) {}

  void start(bhttp::request<bhttp::string_body> upgrade, std::string greeting) {
    greeting_ = std::move(greeting);
    ws_.set_option(beast::websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(upgrade, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->ws_.text(true);
      self->ws_.async_write(asio::buffer(self->greeting_),
                            [self](beast::error_code ec2, std::size_t) {
                              if (!ec2) self->drain();
                            });
    });
  }

 private:
  // What the peer sends is read and thrown away until it closes.
  void drain() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->buffer_.consume(self->buffer_.size());
      self->drain();
    });
  }

  beast::websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::string greeting_;
};

}  // namespace

struct Server::Impl {
  ServerOptions options;
  Handler handler;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::atomic<bool> stopping{false};
  std::atomic<int> in_flight{0};
  std::atomic<long> open_connections{0};

  // One connection. Everything runs on the I/O thread (the loop has one thread, so no strand).
  // The request is parsed incrementally from one read buffer; the answer is written with one
  // gathered write of its head and body.
  //
  // Time-outs use one timer per connection that is armed lazily: each phase only moves
  // `deadline_`, and the timer, when it fires, either closes the connection or sleeps again until
  // the current deadline. This keeps timer-queue work off the per-request path.
  class Session : public std::enable_shared_from_this<Session> {
   public:
    Session(Impl& impl, tcp::socket socket, std::string remote_address, bool counted)
        : impl_(impl),
          socket_(std::move(socket)),
          timer_(impl.ioc),
          remote_address_(std::move(remote_address)),
          counted_(counted) {
      ++impl_.open_connections;
    }

    ~Session() {
      --impl_.open_connections;
      if (counted_) impl_.release_address(remote_address_);
    }

    void start() { next_request(); }

   private:
    using Clock = std::chrono::steady_clock;

    void next_request() {
      parser_.emplace();
      // The announced length is judged once the head is read (so the head check sees it first);
      // the limit is set again before the body is read, where it also bounds chunked bodies.
      parser_->body_limit(boost::none);
      parser_->header_limit(64 * 1024);
      head_seen_ = false;
      busy_ = false;
      expire_in(kIdleTimeout);
      parse();  // a pipelined request may already be in the buffer
    }

    void read_more() {
      socket_.async_read_some(buffer_.prepare(kReadChunk),
                              [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                self->buffer_.commit(n);
                                if (ec) return self->close();
                                self->parse();
                              });
    }

    void parse() {
      while (buffer_.size() > 0) {
        beast::error_code ec;
        std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == bhttp::error::need_more) break;
        if (ec == bhttp::error::body_limit) return refuse(TooLarge());
        if (isFramingError(ec)) return refuse(BadFraming());
        if (ec) return close();
        if (parser_->is_header_done() && !head_seen_) {
          head_seen_ = true;
          if (!on_head()) return;
        }
        if (parser_->is_done()) return on_request();
        if (used == 0) break;
      }
      if (parser_->is_header_done() && !head_seen_) {
        head_seen_ = true;
        if (!on_head()) return;
      }
      if (parser_->is_done()) return on_request();
      read_more();
    }

    // Judges the head before any of the body is read. Returns false when the request is answered
    // (refused) or the connection is busy sending "100 Continue".
    bool on_head() {
      started_ = Clock::now();
      const auto& head = parser_->get();
      method_ = std::string(head.method_string());
      target_ = std::string(head.target());
      // The request as the handler will see it, made once: the body is added when it is read.
      request_ = convert(head);
      if (hasAmbiguousFraming(head)) {
        refuse(BadFraming());
        return false;
      }
      if (hasBadHost(head)) {
        refuse(BadHost());
        return false;
      }
      if (impl_.options.head_check) {
        if (auto refusal = impl_.options.head_check(request_)) {
          refuse(std::move(*refusal));
          return false;
        }
      }
      if (auto length = parser_->content_length(); length && *length > impl_.options.body_limit) {
        refuse(TooLarge());
        return false;
      }
      parser_->body_limit(impl_.options.body_limit);
      if (!parser_->is_done() && beast::iequals(head[bhttp::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) return self->close();
                            self->parse();
                          });
        return false;
      }
      return true;
    }

    // The body stays unread: the answer goes out, then the rest is drained and thrown away.
    void refuse(HttpResponse res) {
      if (!head_seen_) {
        started_ = Clock::now();
        const auto& head = parser_->get();
        method_ = std::string(head.method_string());
        target_ = std::string(head.target());
      }
      keep_alive_ = false;
      drain_after_write_ = true;
      write(std::move(res));
    }

    void on_request() {
      auto req = parser_->release();
      keep_alive_ = req.keep_alive();
      busy_ = true;
      impl_.in_flight++;
      auto self = shared_from_this();

      request_.body = std::move(req.body());
      if (beast::websocket::is_upgrade(req)) {
        HttpRequest probe = std::move(request_);
        auto raw = std::make_shared<bhttp::request<bhttp::string_body>>(std::move(req));
        impl_.handler(std::move(probe), [self, raw](HttpResponse res) {
          self->on_loop([self, raw, res = std::move(res)]() mutable {
            self->impl_.in_flight--;
            if (res.websocket_greeting) {
              self->log(101);
              self->timer_.cancel();
              self->closed_ = true;
              std::make_shared<WebSocketSession>(std::move(self->socket_))
                  ->start(std::move(*raw), std::move(*res.websocket_greeting));
              return;
            }
            self->write(std::move(res));
          });
        });
        return;
      }

      impl_.handler(std::move(request_), [self](HttpResponse res) {
        self->on_loop([self, res = std::move(res)]() mutable {
          self->impl_.in_flight--;
          self->write(std::move(res));
        });
      });
    }

    // Replies usually come on the I/O thread (directly from the handler or from a function posted
    // to the loop); one from another thread is moved onto it.
    template <class F>
    void on_loop(F&& fn) {
      if (impl_.ioc.get_executor().running_in_this_thread()) {
        fn();
      } else {
        asio::post(impl_.ioc, std::forward<F>(fn));
      }
    }

    // The head of a request (method, target, headers) without its body.
    HttpRequest convert(const bhttp::request_header<>& head) {
      HttpRequest out;
      out.method = std::string(head.method_string());
      out.target = std::string(head.target());
      for (const auto& field : head) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.headers.emplace(std::move(name), std::string(field.value()));
      }
      out.remote_address = remote_address_;
      return out;
    }

    void log(int status) {
      if (!impl_.options.access_log) return;
      auto elapsed = Clock::now() - started_;
      impl_.options.access_log(method_, target_, status,
                               std::chrono::duration<double, std::milli>(elapsed).count());
    }

    void write(HttpResponse res) {
      if (closed_) return;
      log(res.status);
      const bool keep = keep_alive_ && !impl_.stopping;
      const auto status = static_cast<unsigned>(res.status);
      // Informational, 204 and 304 answers carry no body and no length.
      const bool bodyless = status < 200 || status == 204 || status == 304;
      head_.clear();
      head_ += "HTTP/1.1 ";
      appendNumber(head_, status);
      head_ += ' ';
      auto reason = bhttp::obsolete_reason(bhttp::int_to_status(status));
      head_.append(reason.data(), reason.size());
      head_ += "\r\n";
      head_ += res.fixed_headers;
      for (const auto& [name, value] : res.headers) {
        head_ += name;
        head_ += ": ";
        head_ += value;
        head_ += "\r\n";
      }
      if (!bodyless) {
        head_ += "Content-Length: ";
        appendNumber(head_, res.body.size());
        head_ += "\r\n";
      } else {
        res.body.clear();
      }
      if (!keep) head_ += "Connection: close\r\n";
      head_ += "\r\n";
      body_ = std::move(res.body);
      busy_ = false;
      expire_in(kIdleTimeout);
      std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(body_)};
      asio::async_write(socket_, buffers,
                        [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
                          if (!ec && self->drain_after_write_) return self->drain();
                          if (ec || !keep) return self->close();
                          self->next_request();
                        });
    }

    static void appendNumber(std::string& out, std::uint64_t n) {
      char digits[24];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
      (void)ec;
      out.append(digits, end);
    }

    // After refusing a request whose body was not read: stop sending, then read and discard what
    // the peer still sends (bounded in bytes and time) so that closing does not reset the
    // connection before the peer has read the answer.
    void drain() {
      beast::error_code ec;
      socket_.shutdown(tcp::socket::shutdown_send, ec);
      expire_in(std::chrono::seconds(5));
      drain_buffer_.resize(64 * 1024);
      drain_more();
    }

    void drain_more() {
      socket_.async_read_some(asio::buffer(drain_buffer_),
                              [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                self->drained_ += n;
                                if (ec || self->drained_ > kDrainLimit) return self->close();
                                self->drain_more();
                              });
    }

    void close() {
      if (closed_) return;
      closed_ = true;
      beast::error_code ec;
      socket_.shutdown(tcp::socket::shutdown_send, ec);
      timer_.cancel();
    }

    void expire_in(Clock::duration d) {
      deadline_ = Clock::now() + d;
      if (closed_) return;
      if (timer_armed_ && timer_.expiry() <= deadline_) return;
      arm(deadline_);
    }

    void arm(Clock::time_point when) {
      timer_armed_ = true;
      timer_.expires_at(when);  // cancels a wait still pending; its handler is ignored
      timer_.async_wait([self = shared_from_this(), generation = ++timer_generation_](
                            beast::error_code ec) {
        if (generation == self->timer_generation_) self->on_timer(ec);
      });
    }

    void on_timer(beast::error_code ec) {
      timer_armed_ = false;
      if (ec || closed_) return;
      // A request being handled (waiting for its commit) is not idle.
      if (busy_) return expire_in(kIdleTimeout);
      if (Clock::now() < deadline_) return arm(deadline_);
      // Ends the connection: pending reads and writes complete with an error.
      closed_ = true;
      beast::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
    }

    static constexpr std::size_t kReadChunk = 16 * 1024;

    Impl& impl_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    Clock::time_point deadline_;
    bool timer_armed_ = false;
    std::uint64_t timer_generation_ = 0;
    bool closed_ = false;
    bool busy_ = false;
    std::string remote_address_;
    bool counted_ = false;  // holds one of its address's connections (see per_address)
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    HttpRequest request_;
    bool head_seen_ = false;
    bool keep_alive_ = false;
    Clock::time_point started_;
    bool drain_after_write_ = false;
    std::string head_;
    std::string body_;
    std::vector<char> drain_buffer_;
    std::size_t drained_ = 0;
    std::string method_;
    std::string target_;
  };

  // Polls until no request is in flight (or the deadline passes), then ends the loop. The timer
  // belongs to the server, so nothing outlives it once the loop is gone.
  asio::steady_timer stop_timer{ioc};
  std::chrono::steady_clock::time_point stop_deadline;

  void finish_stopping() {
    if (in_flight == 0 || std::chrono::steady_clock::now() > stop_deadline) {
      ioc.stop();
      return;
    }
    stop_timer.expires_after(std::chrono::milliseconds(10));
    stop_timer.async_wait([this](beast::error_code ec) {
      if (!ec) finish_stopping();
    });
  }

  // Open connections per peer address (I/O thread only), for the cap.
  std::unordered_map<std::string, std::size_t> per_address;
  void release_address(const std::string& address) {
    auto it = per_address.find(address);
    if (it != per_address.end() && --it->second == 0) per_address.erase(it);
  }

  // Out of file descriptors, accept fails at once for as long as the pending connection waits:
  // retrying at once would spin on a full core. It waits a moment, while connections close.
  asio::steady_timer accept_pause{ioc};
  static constexpr auto kAcceptPause = std::chrono::milliseconds(50);

  void accept() {
    acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket s) {
      if (ec) {
        if (stopping || !acceptor.is_open()) return;
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::no_memory || ec.value() == ENFILE) {
          ++accept_pauses;
          accept_pause.expires_after(kAcceptPause);
          accept_pause.async_wait([this](beast::error_code waited) {
            if (!waited && !stopping && acceptor.is_open()) accept();
          });
          return;
        }
        accept();
        return;
      }
      std::string address;
      if (auto ep = s.remote_endpoint(ec); !ec) address = ep.address().to_string();
      bool counted = false;
      if (options.max_connections_per_address > 0 &&
          std::find(options.uncapped_addresses.begin(), options.uncapped_addresses.end(),
                    address) == options.uncapped_addresses.end()) {
        std::size_t& open = per_address[address];
        if (open >= options.max_connections_per_address) {
          // Over the cap: closed at once, before anything is read from it.
          if (open == 0) per_address.erase(address);
          ++refused_connections;
          s.close(ec);
          accept();
          return;
        }
        ++open;
        counted = true;
      }
      s.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(*this, std::move(s), std::move(address), counted)->start();
      accept();
    });
  }
  std::atomic<long> accept_pauses{0};
  std::atomic<long> refused_connections{0};
};

Server::Server(ServerOptions options, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->handler = std::move(handler);
}

Server::~Server() = default;

unsigned short Server::listen() {
  auto address = asio::ip::make_address(impl_->options.host);
  tcp::endpoint ep(address, impl_->options.port);
  auto& a = impl_->acceptor;
  a.open(ep.protocol());
  a.set_option(asio::socket_base::reuse_address(true));
  a.bind(ep);
  a.listen(asio::socket_base::max_listen_connections);
  impl_->accept();
  return a.local_endpoint().port();
}

void Server::run() {
  impl_->ioc.run();
}

void Server::stop() {
  asio::post(impl_->ioc, [impl = impl_.get()] {
    if (impl->stopping.exchange(true)) return;
    beast::error_code ec;
    impl->acceptor.close(ec);
    impl->accept_pause.cancel();
    // Let answers in flight go out, then end the loop.
    impl->stop_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    impl->finish_stopping();
  });
}

void Server::stop_on_signals() {
  auto signals = std::make_shared<asio::signal_set>(impl_->ioc, SIGINT, SIGTERM);
  signals->async_wait([this, signals](beast::error_code ec, int) {
    if (!ec) stop();
  });
}

namespace {

// Waits for the next delivery of the set's signals, runs `fn` and waits again; the pending wait
// keeps the set and `fn` alive for as long as the loop runs.
void wait_for_signal(std::shared_ptr<asio::signal_set> signals, std::shared_ptr<std::function<void()>> fn) {
  signals->async_wait([signals, fn](beast::error_code ec, int) {
    if (ec) return;
    (*fn)();
    wait_for_signal(signals, fn);
  });
}

}  // namespace

void Server::on_signal(int signal, std::function<void()> fn) {
  wait_for_signal(std::make_shared<asio::signal_set>(impl_->ioc, signal),
                  std::make_shared<std::function<void()>>(std::move(fn)));
}

void Server::post(std::function<void()> fn) { asio::post(impl_->ioc, std::move(fn)); }

long Server::open_connections() const { return impl_->open_connections.load(); }

long Server::refused_connections() const { return impl_->refused_connections.load(); }

long Server::accept_pauses() const { return impl_->accept_pauses.load(); }

}  // namespace tovek::http
