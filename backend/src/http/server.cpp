#include "http/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>
#include <stdexcept>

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

  class Session : public std::enable_shared_from_this<Session> {
   public:
    Session(Impl& impl, tcp::socket socket) : impl_(impl), stream_(std::move(socket)) {}

    void start() { read(); }

   private:
    void read() {
      parser_.emplace();
      // The announced length is judged in on_header (so the head check sees it first); the limit
      // is set again before the body is read, where it also bounds chunked bodies.
      parser_->body_limit(boost::none);
      parser_->header_limit(64 * 1024);
      stream_.expires_after(kIdleTimeout);
      bhttp::async_read_header(stream_, buffer_, *parser_,
                               [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                 self->on_header(ec);
                               });
    }

    void on_header(beast::error_code ec) {
      if (ec) return close();
      started_ = std::chrono::steady_clock::now();
      const auto& head = parser_->get();
      method_ = std::string(head.method_string());
      target_ = std::string(head.target());
      if (impl_.options.head_check) {
        if (auto refusal = impl_.options.head_check(convert(head))) {
          keep_alive_ = false;  // the body stays unread: drained and thrown away after the answer
          drain_after_write_ = true;
          return write(std::move(*refusal));
        }
      }
      if (auto length = parser_->content_length(); length && *length > impl_.options.body_limit) {
        keep_alive_ = false;
        drain_after_write_ = true;
        return write(TooLarge());
      }
      parser_->body_limit(impl_.options.body_limit);
      if (beast::iequals(head[bhttp::field::expect], "100-continue")) {
        auto go_on = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_,
                                                                           11);
        bhttp::async_write(stream_, *go_on,
                           [self = shared_from_this(), go_on](beast::error_code ec2, std::size_t) {
                             if (ec2) return self->close();
                             self->read_body();
                           });
        return;
      }
      read_body();
    }

    void read_body() {
      bhttp::async_read(stream_, buffer_, *parser_,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          self->on_read(ec);
                        });
    }

    void on_read(beast::error_code ec) {
      if (ec == bhttp::error::body_limit) {
        keep_alive_ = false;
        drain_after_write_ = true;
        write(TooLarge());
        return;
      }
      if (ec) return close();
      auto req = parser_->release();
      keep_alive_ = req.keep_alive();

      if (beast::websocket::is_upgrade(req)) {
        HttpRequest probe = convert(req);
        impl_.in_flight++;
        auto self = shared_from_this();
        auto raw = std::make_shared<bhttp::request<bhttp::string_body>>(std::move(req));
        impl_.handler(std::move(probe), [self, raw](HttpResponse res) {
          asio::post(self->stream_.get_executor(), [self, raw, res = std::move(res)]() mutable {
            self->impl_.in_flight--;
            if (res.websocket_greeting) {
              self->log(101);
              self->stream_.expires_never();
              std::make_shared<WebSocketSession>(self->stream_.release_socket())
                  ->start(std::move(*raw), std::move(*res.websocket_greeting));
              return;
            }
            self->write(std::move(res));
          });
        });
        return;
      }

      impl_.in_flight++;
      auto self = shared_from_this();
      impl_.handler(convert(req), [self](HttpResponse res) {
        asio::post(self->stream_.get_executor(), [self, res = std::move(res)]() mutable {
          self->impl_.in_flight--;
          self->write(std::move(res));
        });
      });
    }

    HttpRequest convert(const bhttp::request<bhttp::string_body>& req) {
      HttpRequest out;
      out.method = std::string(req.method_string());
      out.target = std::string(req.target());
      for (const auto& field : req) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.headers.emplace(std::move(name), std::string(field.value()));
      }
      out.body = req.body();
      beast::error_code ec;
      auto ep = stream_.socket().remote_endpoint(ec);
      if (!ec) out.remote_address = ep.address().to_string();
      return out;
    }

    void log(int status) {
      if (!impl_.options.access_log) return;
      auto elapsed = std::chrono::steady_clock::now() - started_;
      impl_.options.access_log(method_, target_, status,
                               std::chrono::duration<double, std::milli>(elapsed).count());
    }

    void write(HttpResponse res) {
      log(res.status);
      auto msg = std::make_shared<bhttp::response<bhttp::string_body>>();
      msg->result(static_cast<unsigned>(res.status));
      msg->version(11);
      for (auto& [k, v] : res.headers) msg->insert(k, v);
      msg->body() = std::move(res.body);
      msg->keep_alive(keep_alive_ && !impl_.stopping);
      msg->prepare_payload();
      stream_.expires_after(kIdleTimeout);
      bhttp::async_write(stream_, *msg,
                         [self = shared_from_this(), msg](beast::error_code ec, std::size_t) {
                           if (!ec && self->drain_after_write_) return self->drain();
                           if (ec || !msg->keep_alive()) return self->close();
                           self->read();
                         });
    }

    // After refusing a request whose body was not read: stop sending, then read and discard what
    // the peer still sends (bounded in bytes and time) so that closing does not reset the
    // connection before the peer has read the answer.
    void drain() {
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      stream_.expires_after(std::chrono::seconds(5));
      drain_buffer_.resize(64 * 1024);
      drain_more();
    }

    void drain_more() {
      stream_.async_read_some(
          asio::buffer(drain_buffer_),
          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ > kDrainLimit) return;
            self->drain_more();
          });
    }

    void close() {
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    Impl& impl_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    bool keep_alive_ = false;
    std::chrono::steady_clock::time_point started_;
    bool drain_after_write_ = false;
    std::vector<char> drain_buffer_;
    std::size_t drained_ = 0;
    std::string method_;
    std::string target_;
  };

  void accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
      if (ec) {
        if (!stopping && acceptor.is_open()) accept();
        return;
      }
      s.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(*this, std::move(s))->start();
      accept();
    });
  }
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
    impl->stopping = true;
    beast::error_code ec;
    impl->acceptor.close(ec);
    // Let answers in flight go out, then end the loop.
    auto timer = std::make_shared<asio::steady_timer>(impl->ioc);
    auto poll = std::make_shared<std::function<void()>>();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    *poll = [impl, timer, poll, deadline] {
      if (impl->in_flight == 0 || std::chrono::steady_clock::now() > deadline) {
        impl->ioc.stop();
        return;
      }
      timer->expires_after(std::chrono::milliseconds(10));
      timer->async_wait([poll](beast::error_code) { (*poll)(); });
    };
    (*poll)();
  });
}

void Server::stop_on_signals() {
  auto signals = std::make_shared<asio::signal_set>(impl_->ioc, SIGINT, SIGTERM);
  signals->async_wait([this, signals](beast::error_code ec, int) {
    if (!ec) stop();
  });
}

void Server::post(std::function<void()> fn) { asio::post(impl_->ioc, std::move(fn)); }

}  // namespace tovek::http
