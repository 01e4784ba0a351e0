/*
 * Implements the loopback file server. The constructor binds a port the kernel picks and starts
 * one acceptor thread. That thread polls the listening socket every 50 ms and hands each accepted
 * connection to a new worker thread that runs Serve. Serve reads one request head, finds the named
 * file under root_ and answers 404, 416, 200 or 206, then streams the body capped by cutAfter_.
 * The destructor sets stop_, which the acceptor and every worker check, and joins them before
 * closing the listening socket.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace tessaro::testing {
namespace {

// Loops because send may write only part of the buffer. MSG_NOSIGNAL keeps a peer that closed
// early from raising SIGPIPE, and any error or zero return gives false.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Matches on a lowercased copy but cuts the value from the original, which works because tolower
// keeps every offset. Leading spaces are trimmed and an absent header gives an empty string.
// Because the key starts with CRLF, the request line itself never matches.
std::string Header(const std::string& request, const char* name) {
  // Case-insensitive search for "\r\nName:".
  std::string lower = request, key = std::string("\r\n") + name + ":";
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  size_t end = request.find("\r\n", at);
  std::string v = request.substr(at, end - at);
  v.erase(0, v.find_first_not_of(' '));
  return v;
}

}  // namespace

HttpFileServer::HttpFileServer(std::filesystem::path root, bool ranges)
    : root_(std::move(root)), ranges_(ranges) {
  // On any setup failure the constructor returns with listenFd_ still -1, so Running() is false
  // and no thread starts.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // sin_port stays 0, so bind takes any free port and getsockname reads the chosen one back into
  // addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 16) < 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
    ::close(fd);
    return;
  }
  port_ = ntohs(addr.sin_port);
  listenFd_ = fd;
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpFileServer::~HttpFileServer() {
  // stop_ must be set before joining, because the acceptor leaves its loop only on it. The
  // acceptor is joined first so that workers_ stops growing before the workers are joined.
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& w : workers_) w.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::string HttpFileServer::Url(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

void HttpFileServer::AcceptLoop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    // The worker closes its socket after Serve returns, whichever path Serve took.
    workers_.emplace_back([this, fd] {
      Serve(fd);
      ::close(fd);
    });
  }
}

void HttpFileServer::Serve(int fd) {
  std::string request;
  char buf[4096];
  // Reads until the blank line that ends the head, up to about 64 KiB, and ignores any request
  // body. The 100 ms poll lets stop_ end a client that stalls.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (stop_ || ::poll(&p, 1, 100) < 0) return;
    if (!(p.revents & POLLIN)) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  const bool head = request.rfind("HEAD ", 0) == 0;
  size_t pathStart = request.find(' ') + 1;
  // "GET /a.mkv HTTP/1.1" gives pathStart 4 and the next space at 10, so substr(5, 5) is "a.mkv".
  // No percent-decoding or query stripping is done.
  std::string name = request.substr(pathStart + 1, request.find(' ', pathStart) - pathStart - 1);
  std::ifstream file;
  std::uintmax_t size = 0;
  if (name.find("..") == std::string::npos && std::filesystem::is_regular_file(root_ / name)) {
    file.open(root_ / name, std::ios::binary);
    size = std::filesystem::file_size(root_ / name);
  }
  if (!file) {
    const char kNotFound[] =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    SendAll(fd, kNotFound, sizeof kNotFound - 1);
    return;
  }
  // The defaults cover the whole file. For an empty file last stays 0, and length is set to 0
  // below.
  std::uintmax_t first = 0, last = size ? size - 1 : 0;
  bool partial = false;
  if (std::string range = Header(request, "Range"); ranges_ && range.rfind("bytes=", 0) == 0) {
    unsigned long long a = 0, b = 0;
    // Only "bytes=a-b" and "bytes=a-" parse. A suffix range such as "bytes=-500" fails sscanf and
    // gets the full 200 answer. An end past the file is clamped: bytes=100-5000 on a 1000-byte
    // file serves bytes 100 to 999.
    int got = std::sscanf(range.c_str() + 6, "%llu-%llu", &a, &b);
    if (got >= 1) {
      if (a >= size) {
        std::string r = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                        std::to_string(size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SendAll(fd, r.data(), r.size());
        return;
      }
      first = a;
      if (got == 2 && b < last) last = b;
      partial = true;
    }
  }
  // For the range 100-199 this gives 100.
  std::uintmax_t length = size ? last - first + 1 : 0;
  std::string h = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  h += "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) +
       "\r\n";
  if (ranges_) h += "Accept-Ranges: bytes\r\n";
  if (partial)
    h += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
         std::to_string(size) + "\r\n";
  h += "Connection: close\r\n\r\n";
  // HEAD gets the same headers, including the full Content-Length, but no body.
  if (!SendAll(fd, h.data(), h.size()) || head) return;
  file.seekg(static_cast<std::streamoff>(first));
  // The cut comes after the headers promised the full length, so the client sees the connection
  // close early.
  length = std::min<std::uintmax_t>(length, cutAfter_);
  while (length > 0 && !stop_) {
    file.read(buf, static_cast<std::streamsize>(std::min<std::uintmax_t>(sizeof buf, length)));
    std::streamsize n = file.gcount();
    if (n <= 0 || !SendAll(fd, buf, static_cast<size_t>(n))) return;
    length -= static_cast<std::uintmax_t>(n);
  }
}

}  // namespace tessaro::testing
