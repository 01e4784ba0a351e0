// One running instance per executable name and user, and the hand-over of a later start's
// command line to it.
//
// The marker is a Unix-domain socket in the user's runtime folder, named after the executable's
// file name and the user id; the first instance listens on it for its whole life. A lock file
// beside it, held with flock() by the listening process, decides which of two starts that race
// becomes the first and lets a later start replace a socket file that a killed instance left
// behind (the lock dies with its process, the socket file does not).
//
// A second start connects, checks that the listener runs as the same user, sends the frame
//   u32 marker 67542 | u32 payload size | activation token NUL | argument NUL | argument NUL ...
// (little-endian; the arguments are the whole argument list, program path first) and waits for
// the 4-byte marker that the first instance writes back once its handler has returned.
#pragma once

#include <QObject>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessaro {

using CommandLine = std::vector<std::string>;  // program path first

inline constexpr uint32_t kCommandLineMarker = 67542;
// Larger frames are refused unread. Linux by default caps a process's arguments and environment
// together at this size, so any command line a start can be given fits.
inline constexpr size_t kMaxHandOverPayload = size_t{2} << 20;
// How long a connected client may take to deliver its frame.
inline constexpr std::chrono::milliseconds kHandOverReadLimit{2000};
// How long a second start waits for the first instance to handle its command line.
inline constexpr std::chrono::milliseconds kHandOverAckLimit{5000};

// True when the start is the association repair ("-REGREPAIR" as a whole argument after the
// program path, case-sensitive): such a start runs the repair and never hands over.
bool IsRepairStart(const CommandLine& args);

// The running executable's file name without its folder (a copy under another name is another
// program as far as the marker is concerned).
std::string ExecutableName();

// $XDG_RUNTIME_DIR when set and usable; otherwise a private folder of this user in the temporary
// folder, created with mode 0700 and refused when it is not a real folder owned by the user with
// no access for others. Empty when neither can be had.
std::filesystem::path MarkerDirectory();

// The instance marker of one executable name in one folder.
class SingleInstance {
 public:
  explicit SingleInstance(const std::string& name = ExecutableName(),
                          const std::filesystem::path& dir = MarkerDirectory());
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the first instance, or hands `args` to the running one and returns true (also when
  // that instance did not confirm within `ackLimit`: this process is a second start either way).
  // Any failure to set up the marker leaves this process running as a first instance without
  // one (false).
  bool IsSecondInstance(const CommandLine& args,
                        std::chrono::milliseconds ackLimit = kHandOverAckLimit);

  bool OwnsMarker() const { return listenFd_ >= 0; }
  int ListenFd() const { return listenFd_; }
  const std::filesystem::path& SocketPath() const { return socketPath_; }

 private:
  bool Claim();

  std::filesystem::path socketPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
};

enum class HandOverResult {
  NoInstance,   // nothing listens there (or not as this user)
  Unconfirmed,  // sent, or tried to, but no confirmation came in time
  Handled,      // the receiver's handler has returned
};

// Sends one hand-over to the marker at `socketPath` and waits for the confirmation; the whole
// exchange is bounded by `limit`. `activationToken` lets the receiver raise its window on
// desktops that require one (empty: taken from XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID).
HandOverResult SendCommandLine(const std::filesystem::path& socketPath, const CommandLine& args,
                               std::chrono::milliseconds limit = kHandOverAckLimit,
                               std::string activationToken = {});

struct HandOver {
  CommandLine args;             // program path first
  std::string activationToken;  // the sender's XDG activation token or startup id, may be empty
};

// The first instance's side: accepts hand-overs on the thread that creates it (the UI thread)
// without ever blocking it, and hands each complete one to the handler. Hand-overs that arrive
// before a handler is set are kept and handled, in arrival order, once it is. Clients of another
// user, and frames that are malformed, oversized or not complete within kHandOverReadLimit, are
// dropped unanswered. Needs a Qt event loop; `instance` must outlive the receiver.
class HandOverReceiver : public QObject {
 public:
  using Handler = std::function<void(const HandOver&)>;

  explicit HandOverReceiver(const SingleInstance& instance, QObject* parent = nullptr);
  ~HandOverReceiver() override;

  // Queued hand-overs are handled from the event loop, not inside this call. The sender gets its
  // confirmation after the handler returns.
  void SetHandler(Handler handler);

 private:
  struct Client;
  void Accept();
  void Read(uint64_t id);
  void Drop(uint64_t id);
  void ScheduleDispatch();
  void Dispatch();

  int listenFd_;
  Handler handler_;
  std::map<uint64_t, std::unique_ptr<Client>> clients_;
  std::deque<std::pair<uint64_t, HandOver>> queue_;
  uint64_t nextId_ = 1;
  bool dispatching_ = false;
  bool dispatchPosted_ = false;
};

// Starts `file` with `params` as root through pkexec (or `launcher`); does not wait for it.
// False when it could not be started.
bool RunElevated(const std::string& file, const std::vector<std::string>& params,
                 const std::string& launcher = "pkexec");

}  // namespace tessaro
