// A small HTTP/1.1 file server on 127.0.0.1 for tests that play network addresses: GET and HEAD
// with single byte ranges ("Range: bytes=a-b") or without them, one request per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tessaro::testing {

class HttpFileServer {
 public:
  // Serves the files of `root` by name on a free port; without `ranges`, as a server that knows
  // no byte ranges (the whole file every time, and no "Accept-Ranges"), which makes the stream
  // unseekable for the client.
  explicit HttpFileServer(std::filesystem::path root, bool ranges = true);
  ~HttpFileServer();
  HttpFileServer(const HttpFileServer&) = delete;
  HttpFileServer& operator=(const HttpFileServer&) = delete;

  bool Running() const { return listenFd_ >= 0; }
  // Later responses end (the connection closes) after this many bytes of their body, as when a
  // network connection drops.
  void CutAfter(uint64_t bytes) { cutAfter_ = bytes; }
  // "http://127.0.0.1:PORT/NAME".
  std::string Url(const std::string& name) const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  std::filesystem::path root_;
  bool ranges_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> cutAfter_{UINT64_MAX};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor thread only
};

}  // namespace tessaro::testing
