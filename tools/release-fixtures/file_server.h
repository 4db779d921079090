// A small HTTP/1.1 file server on 127.0.0.1 for tests and demos: serves the files below one
// folder to GET requests (200 with the bytes, 206 with the rest for "Range: bytes=N-", 404 Not
// Found otherwise), one request per connection, streaming with sendfile so large files cost no
// memory.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovek::fixtures {

class FileServer {
 public:
  // Binds 127.0.0.1:`port` (0 picks a free port) and starts serving on background threads.
  // Throws std::runtime_error when binding fails. Sets SIGPIPE to be ignored in the process.
  explicit FileServer(std::string root, unsigned short port = 0);
  ~FileServer();  // stops serving and joins every thread
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  unsigned short port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Called on the connection's thread with the request path before answering; a test may block
  // here to hold a download open. Set before the first request.
  void set_before_response(std::function<void(const std::string& path)> hook);

  // Paths requested so far, in arrival order.
  std::vector<std::string> requests() const;

  // Runs until stop() (for the command-line server).
  void wait();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovek::fixtures
