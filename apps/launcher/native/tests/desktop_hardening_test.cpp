// The launcher window keeps to its own page: outside pages are never shown in it (so they never
// reach the native bridge), and outside links open in the desktop's default browser.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "desktop_support.h"

using namespace desktop;

namespace {

const fs::path kLauncher = TOVEK_LAUNCHER_BINARY;

// An outside web site on 127.0.0.1: records the request line of everything it is asked for and
// answers with a page that would call the bridge if it were ever shown inside the launcher.
class OutsideSite {
 public:
  OutsideSite() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16)) {
      throw std::runtime_error("outside site cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OutsideSite() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd c{client, POLLIN, 0};
        if (::poll(&c, 1, 2000) <= 0) break;
        ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(head.substr(0, head.find("\r\n")));
      }
      const std::string page =
          "<!doctype html><title>outside</title><script>"
          "window.webkit.messageHandlers.tovek.postMessage({command: 'launcher_version'})"
          ".then(r => fetch('/answered?' + encodeURIComponent(JSON.stringify(r))));"
          "</script>";
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
      ssize_t ignored = ::write(client, answer.data(), answer.size());
      (void)ignored;
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(DesktopHardening, NavigationsAwayFromTheLaunchersPageAreRefused) {
  TempRoot root;
  OutsideSite site;
  DesktopLauncher launcher(root.path(), kLauncher);
  ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");

  // The page itself, a frame inside it and a data: frame all try to show something else.
  launcher.execute("location.href = arguments[0]; return null;", json::array{site.url("/top")});
  launcher.execute(
      "const f = document.createElement('iframe'); f.src = arguments[0];"
      "document.body.appendChild(f); return null;",
      json::array{site.url("/frame")});
  launcher.execute(
      "const d = document.createElement('iframe'); d.src = 'data:text/html,<p>elsewhere</p>';"
      "document.body.appendChild(d); return null;");

  const std::string refused = "refused navigation to " + site.url("");
  ASSERT_TRUE(wait_until(
      [&] {
        std::string log = read_file(launcher.launcher_log());
        return count_of(log, refused + "\n") >= 2 && count_of(log, "refused navigation to data:") >= 1;
      },
      std::chrono::seconds(60)))
      << read_file(launcher.launcher_log());

  // Nothing was ever fetched from the outside site, so no outside page got the bridge.
  EXPECT_TRUE(site.requests().empty()) << site.requests().front();
  EXPECT_EQ(json::serialize(launcher.get("/url")), "\"tovek://localhost/index.html\"");
  EXPECT_EQ(launcher.invoke("launcher_version"), json::parse(R"({"ok":true,"value":"0.2.3"})"));
  // The log names the origin only, never the path.
  EXPECT_EQ(read_file(launcher.launcher_log()).find("/top"), std::string::npos);
}

TEST(DesktopHardening, OutsideLinksOpenInTheDefaultBrowser) {
  TempRoot root;
  fs::path opened = install_recording_browser(root.path());
  OutsideSite site;
  DesktopLauncher launcher(root.path(), kLauncher);
  ASSERT_TRUE(launcher.wait_for_page()) << read_file(root.path() / "processes.log");

  // Each control opens its address the way the interface does, on a real click (opening a window
  // needs a user gesture): window.open, or a link with a target.
  const std::string checkout = "https://checkout.example.com/pay/cs_test_secret#fid";
  const std::string download = site.url("/download/tovek");
  launcher.execute(
      "const [checkout, download] = arguments;"
      "let row = 0;"
      "const add = (id, el) => {"
      "  el.id = id; el.textContent = id;"
      "  el.style.cssText = `position:fixed;top:${60 * row++}px;left:0;z-index:99999;padding:20px;"
      "                      background:#fff;color:#000`;"
      "  document.body.appendChild(el); return el;"
      "};"
      "const opener = (id, url) => add(id, document.createElement('button')).onclick = () => {"
      "  window.__opened = window.open(url, '_blank', 'noopener,noreferrer');"
      "};"
      "opener('checkout', checkout);"
      "const link = (id, href) => {"
      "  const a = add(id, document.createElement('a')); a.href = href; a.target = '_blank';"
      "};"
      "link('download', download);"
      "link('file', 'file:///etc/passwd');"
      "link('ftp', 'ftp://files.example.com/tovek.tar.gz');"
      "opener('steam', 'steam://run/1');"
      "return null;",
      json::array{checkout, download});

  launcher.click("#checkout");
  ASSERT_TRUE(wait_until([&] { return read_file(opened) == checkout + "\n"; },
                         std::chrono::seconds(60)))
      << read_file(opened) << read_file(launcher.launcher_log());
  EXPECT_TRUE(launcher.execute("return window.__opened;").is_null());

  // A link with a target goes the same way; other schemes never leave the launcher.
  // (WebKit itself never lets the page reach file: addresses; that link is clicked to show that
  // nothing opens either way.)
  for (const char* id : {"#download", "#file", "#ftp", "#steam"}) launcher.click(id);
  ASSERT_TRUE(wait_until(
      [&] {
        std::string log = read_file(launcher.launcher_log());
        return read_file(opened) == checkout + "\n" + download + "\n" &&
               log.find("refused to open ftp://files.example.com outside") != std::string::npos &&
               log.find("refused to open steam://run outside") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << read_file(opened) << read_file(launcher.launcher_log());

  // Nothing was shown inside the launcher, and the secret parts of the addresses stay unlogged.
  EXPECT_TRUE(site.requests().empty());
  EXPECT_EQ(json::serialize(launcher.get("/url")), "\"tovek://localhost/index.html\"");
  std::string log = read_file(launcher.launcher_log());
  EXPECT_EQ(log.find("cs_test_secret"), std::string::npos) << log;
  EXPECT_NE(log.find("opened https://checkout.example.com in the browser"), std::string::npos)
      << log;
}
