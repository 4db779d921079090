/*
 * Serves files over loopback HTTP, with one acceptor thread and one worker thread per connection.
 * The constructor binds and listens before it starts the acceptor, which hands each accepted
 * socket to a worker that reads one request, answers it and closes the socket. One mutex guards
 * the socket list, the request log, the hook and the stopped flag. Stopping shuts the sockets down
 * to wake blocked threads, and the destructor then joins them.
 */
#include "file_server.h"

#include <arpa/inet.h>
#include <signal.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tovek::fixtures {

struct FileServer::Impl {
  std::string root;
  int listen_fd = -1;
  unsigned short port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mu;
  std::vector<std::thread> workers;
  // One slot per accepted connection. A worker sets its slot to -1 when it closes the socket, so
  // stop() shuts down only sockets that are still open.
  std::vector<int> open_fds;
  std::vector<std::string> requests;
  std::function<void(const std::string&)> before_response;
  std::condition_variable stopped_cv;
  bool stopped = false;

  // send() may take only part of the data, so this loops until all of it is queued. MSG_NOSIGNAL
  // turns a vanished peer into a false return.
  static bool send_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Returning without sending anything leaves the client with a closed connection; the worker in
  // accept_loop() closes fd on every path.
  void answer(int fd) {
    std::string head;
    char buf[4096];
    // A request head can arrive in several pieces, so reading goes on until the blank line or
    // until 64 KiB have been collected.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    auto sp1 = head.find(' ');
    auto sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    std::string method = head.substr(0, sp1);
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lk(mu);
      requests.push_back(path);
      // The hook is copied so it can run without the mutex; a hook that blocks then holds up
      // neither other connections nor stop().
      hook = before_response;
    }
    if (hook) hook(path);

    int file = -1;
    struct stat st {};
    if (method == "GET" && path.find("..") == std::string::npos && !path.empty() &&
        path[0] == '/') {
      file = ::open((root + path).c_str(), O_RDONLY | O_CLOEXEC);
      // Opening a directory read-only succeeds, so the file type is checked too; anything but a
      // regular file ends as a 404.
      if (file >= 0 && (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(file);
        file = -1;
      }
    }
    if (file < 0) {
      send_all(fd,
               "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n"
               "Connection: close\r\n\r\nnot found\n");
      return;
    }
    // "Range: bytes=N-" (the only form clients here send) answers 206 with the rest of the file.
    off_t offset = 0;
    std::string lower_head = head;
    for (char& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The lowered copy has the same length as head, so r is valid in both, and 15 is the length of
    // the matched text. For a 1000-byte file, "bytes=400-" gives Content-Range 400-999/1000 and
    // Content-Length 600. A start of 0, or one at or past the end, leaves offset at 0 and sends
    // the whole file with 200.
    if (auto r = lower_head.find("\r\nrange: bytes="); r != std::string::npos) {
      long long from = std::atoll(head.c_str() + r + 15);
      if (from > 0 && from < st.st_size) offset = static_cast<off_t>(from);
    }
    std::string status = offset > 0 ? "206 Partial Content" : "200 OK";
    std::string extra = offset > 0 ? "Content-Range: bytes " + std::to_string(offset) + "-" +
                                         std::to_string(st.st_size - 1) + "/" +
                                         std::to_string(st.st_size) + "\r\n"
                                   : "";
    if (!send_all(fd, "HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\n" +
                          extra + "Content-Length: " + std::to_string(st.st_size - offset) +
                          "\r\nConnection: close\r\n\r\n")) {
      ::close(file);
      return;
    }
    while (offset < st.st_size) {
      // sendfile advances offset itself, so a partial transfer resumes where it stopped. A result
      // of 0 means the file has become shorter, and ends the loop.
      ssize_t n = ::sendfile(fd, file, &offset, static_cast<std::size_t>(st.st_size - offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    ::close(file);
  }

  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::lock_guard lk(mu);
      // stop() sets this flag under the same mutex, so a socket is either listed before stop()
      // walks the list or closed here.
      if (stopping) {
        ::close(fd);
        return;
      }
      open_fds.push_back(fd);
      workers.emplace_back([this, fd] {
        answer(fd);
        ::shutdown(fd, SHUT_WR);
        // Clearing the slot and closing under one lock keeps stop() from shutting down a reused
        // descriptor number.
        std::lock_guard lk2(mu);
        for (auto& f : open_fds)
          if (f == fd) f = -1;
        ::close(fd);
      });
    }
  }
};

FileServer::FileServer(std::string root, unsigned short port) : impl_(std::make_unique<Impl>()) {
  // sendfile(2) to a client that went away (a killed installer) raises SIGPIPE, which would end
  // the whole serving process; the failed send is handled instead.
  ::signal(SIGPIPE, SIG_IGN);
  impl_->root = std::move(root);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    // Saved first because close() may overwrite errno.
    int err = errno;
    ::close(fd);
    throw std::runtime_error(std::string("cannot listen: ") + std::strerror(err));
  }
  // Reads back the real port, which matters when port 0 let the system choose.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->listen_fd = fd;
  impl_->port = ntohs(addr.sin_port);
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

FileServer::~FileServer() {
  stop();
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lk(impl_->mu);
    // The acceptor has ended, so no worker can be added. Workers take the mutex as they finish, so
    // joining them while holding it would deadlock.
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  ::close(impl_->listen_fd);
}

unsigned short FileServer::port() const { return impl_->port; }

std::string FileServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FileServer::set_before_response(std::function<void(const std::string&)> hook) {
  std::lock_guard lk(impl_->mu);
  impl_->before_response = std::move(hook);
}

std::vector<std::string> FileServer::requests() const {
  std::lock_guard lk(impl_->mu);
  return impl_->requests;
}

void FileServer::wait() {
  std::unique_lock lk(impl_->mu);
  impl_->stopped_cv.wait(lk, [&] { return impl_->stopped; });
}

// Later calls do nothing. It joins no thread, so a worker may still be finishing when it returns.
void FileServer::stop() {
  std::lock_guard lk(impl_->mu);
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->stopping = true;
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  for (int fd : impl_->open_fds)
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  impl_->stopped_cv.notify_all();
}

}  // namespace tovek::fixtures
