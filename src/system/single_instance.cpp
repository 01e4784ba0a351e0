#include "system/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tessaro {

namespace {

constexpr size_t kHeaderSize = 8;
// More simultaneous clients than any real use makes are closed at once.
constexpr size_t kMaxClients = 32;

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool FillAddress(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.empty() || s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.data(), s.size());
  return true;
}

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A usable private folder: a real directory (not a link) owned by this user, closed to others.
bool IsPrivateDir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// FNV-1a: keeps an over-long executable name distinct within the socket path's size limit.
std::string ShortHash(const std::string& s) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string EncodeFrame(const CommandLine& args, const std::string& token) {
  std::string payload = token;
  payload.push_back('\0');
  for (const auto& a : args) {
    payload += a;
    payload.push_back('\0');
  }
  std::string frame;
  PutU32(frame, kCommandLineMarker);
  PutU32(frame, static_cast<uint32_t>(payload.size()));
  return frame + payload;
}

// Splits a payload of NUL-terminated strings: the token, then at least the program path.
bool DecodePayload(const char* p, size_t n, HandOver& out) {
  if (n == 0 || p[n - 1] != '\0') return false;
  std::vector<std::string> parts;
  for (size_t start = 0; start < n;) {
    size_t len = std::strlen(p + start);
    parts.emplace_back(p + start, len);
    start += len + 1;
  }
  if (parts.size() < 2) return false;
  out.activationToken = std::move(parts.front());
  out.args.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
  return true;
}

}  // namespace

bool IsRepairStart(const CommandLine& args) {
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "-REGREPAIR") return true;
  return false;
}

std::string ExecutableName() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.filename().empty()) return "tessaro";
  return exe.filename().string();
}

std::filesystem::path MarkerDirectory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::filesystem::path dir(runtime);
    if (dir.is_absolute() && IsPrivateDir(dir)) return dir;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                              ("tessaro-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return IsPrivateDir(dir) ? dir : std::filesystem::path{};
}

SingleInstance::SingleInstance(const std::string& name, const std::filesystem::path& dir) {
  if (name.empty() || dir.empty()) return;
  const std::string suffix = "." + std::to_string(::geteuid()) + ".instance";
  socketPath_ = dir / (name + suffix);
  if (socketPath_.native().size() >= sizeof(sockaddr_un::sun_path))
    socketPath_ = dir / (ShortHash(name) + suffix);
  if (socketPath_.native().size() >= sizeof(sockaddr_un::sun_path)) socketPath_.clear();
}

SingleInstance::~SingleInstance() {
  // Only the lock holder ever binds the path, so the file there is ours to remove.
  if (listenFd_ >= 0) ::unlink(socketPath_.c_str());
  CloseFd(listenFd_);
  CloseFd(lockFd_);
}

bool SingleInstance::IsSecondInstance(const CommandLine& args, std::chrono::milliseconds ackLimit) {
  if (socketPath_.empty() || OwnsMarker()) return false;
  // Another start may hold the lock but not listen yet: give it a moment, then run unmarked.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (true) {
    if (SendCommandLine(socketPath_, args, ackLimit) != HandOverResult::NoInstance) return true;
    if (Claim() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// True when this process now owns the marker, or could not set it up for a reason that waiting
// does not change (it then runs without one). False when another process holds the lock.
bool SingleInstance::Claim() {
  std::filesystem::path lockPath = socketPath_;
  lockPath += ".lock";
  int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return true;  // cannot coordinate: run without a marker
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    return false;
  }
  lockFd_ = lock;
  // Whatever socket file is there belongs to an instance that has died with its lock.
  ::unlink(socketPath_.c_str());
  sockaddr_un addr;
  if (!FillAddress(socketPath_, addr)) return true;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    ::unlink(socketPath_.c_str());
    return true;
  }
  listenFd_ = fd;
  return true;
}

HandOverResult SendCommandLine(const std::filesystem::path& socketPath, const CommandLine& args,
                               std::chrono::milliseconds limit, std::string activationToken) {
  sockaddr_un addr;
  if (!FillAddress(socketPath, addr)) return HandOverResult::NoInstance;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOverResult::NoInstance;
  struct Closer {
    int& fd;
    ~Closer() { CloseFd(fd); }
  } closer{fd};

  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A full backlog (EAGAIN) means the instance is alive but busy: keep trying until the limit.
  while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return HandOverResult::NoInstance;
    if (RemainingMs(deadline) == 0) return HandOverResult::Unconfirmed;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!PeerIsSameUser(fd)) return HandOverResult::NoInstance;

  if (activationToken.empty()) {
    const char* t = std::getenv("XDG_ACTIVATION_TOKEN");
    if (!t || !*t) t = std::getenv("DESKTOP_STARTUP_ID");
    if (t) activationToken = t;
  }
  const std::string frame = EncodeFrame(args, activationToken);
  if (frame.size() - kHeaderSize > kMaxHandOverPayload) return HandOverResult::Unconfirmed;
  for (size_t sent = 0; sent < frame.size();) {
    ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, RemainingMs(deadline)) > 0) continue;
    }
    return HandOverResult::Unconfirmed;
  }

  char ack[4];
  size_t got = 0;
  while (got < sizeof ack) {
    ssize_t n = ::recv(fd, ack + got, sizeof ack - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, RemainingMs(deadline)) > 0) continue;
    }
    return HandOverResult::Unconfirmed;
  }
  return GetU32(ack) == kCommandLineMarker ? HandOverResult::Handled : HandOverResult::Unconfirmed;
}

struct HandOverReceiver::Client {
  int fd = -1;
  QSocketNotifier* notifier = nullptr;  // children of the receiver
  QTimer* timer = nullptr;
  std::string buffer;
  size_t needed = kHeaderSize;  // bytes of the frame known so far to be due
  ~Client() { CloseFd(fd); }
};

HandOverReceiver::HandOverReceiver(const SingleInstance& instance, QObject* parent)
    : QObject(parent), listenFd_(instance.ListenFd()) {
  if (listenFd_ < 0) return;
  auto* notifier = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] { Accept(); });
}

HandOverReceiver::~HandOverReceiver() = default;

void HandOverReceiver::SetHandler(Handler handler) {
  handler_ = std::move(handler);
  if (!queue_.empty()) ScheduleDispatch();
}

void HandOverReceiver::Accept() {
  while (true) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN, or out of descriptors: try again on the next notification
    }
    if (!PeerIsSameUser(fd) || clients_.size() >= kMaxClients) {
      ::close(fd);
      continue;
    }
    const uint64_t id = nextId_++;
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(client->notifier, &QSocketNotifier::activated, this, [this, id] { Read(id); });
    client->timer = new QTimer(this);
    client->timer->setSingleShot(true);
    connect(client->timer, &QTimer::timeout, this, [this, id] { Drop(id); });
    client->timer->start(kHandOverReadLimit);
    clients_.emplace(id, std::move(client));
  }
}

void HandOverReceiver::Read(uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& c = *it->second;
  while (c.buffer.size() < c.needed) {
    // The buffer grows with what arrives, not with what the header announces.
    const size_t have = c.buffer.size();
    const size_t chunk = std::min<size_t>(c.needed - have, size_t{64} << 10);
    c.buffer.resize(have + chunk);
    ssize_t n = ::recv(c.fd, c.buffer.data() + have, chunk, 0);
    c.buffer.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) return Drop(id);  // closed before the frame was complete, or an error
    if (c.buffer.size() == kHeaderSize && c.needed == kHeaderSize) {
      const uint32_t size = GetU32(c.buffer.data() + 4);
      if (GetU32(c.buffer.data()) != kCommandLineMarker || size == 0 || size > kMaxHandOverPayload)
        return Drop(id);
      c.needed = kHeaderSize + size;
    }
  }
  HandOver handOver;
  if (!DecodePayload(c.buffer.data() + kHeaderSize, c.buffer.size() - kHeaderSize, handOver))
    return Drop(id);
  // The sender now only waits for the confirmation; its own limit bounds that wait.
  c.notifier->setEnabled(false);
  c.timer->stop();
  c.buffer.clear();
  c.buffer.shrink_to_fit();
  queue_.emplace_back(id, std::move(handOver));
  if (handler_) ScheduleDispatch();
}

// Called from the client's own notifier or timer, so those go later, from the event loop.
void HandOverReceiver::Drop(uint64_t id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return;
  Client& c = *it->second;
  c.notifier->setEnabled(false);
  c.notifier->deleteLater();
  c.timer->stop();
  c.timer->deleteLater();
  clients_.erase(it);
}

void HandOverReceiver::ScheduleDispatch() {
  if (dispatchPosted_ || dispatching_) return;
  dispatchPosted_ = true;
  QTimer::singleShot(0, this, [this] {
    dispatchPosted_ = false;
    Dispatch();
  });
}

// One at a time and in arrival order, also when a handler runs a nested event loop (a dialog).
void HandOverReceiver::Dispatch() {
  if (dispatching_) return;
  dispatching_ = true;
  while (handler_ && !queue_.empty()) {
    auto [id, handOver] = std::move(queue_.front());
    queue_.pop_front();
    Handler handler = handler_;  // the handler may replace itself
    handler(handOver);
    if (auto it = clients_.find(id); it != clients_.end()) {
      std::string ack;
      PutU32(ack, kCommandLineMarker);
      // An empty socket buffer takes 4 bytes at once; a sender that gave up just misses them.
      (void)::send(it->second->fd, ack.data(), ack.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      Drop(id);
    }
  }
  dispatching_ = false;
}

bool RunElevated(const std::string& file, const std::vector<std::string>& params,
                 const std::string& launcher) {
  QStringList arguments{QString::fromStdString(file)};
  for (const auto& p : params) arguments << QString::fromStdString(p);
  return QProcess::startDetached(QString::fromStdString(launcher), arguments);
}

}  // namespace tessaro
