// The update check: the program asks the project's web site for a small text file naming the
// newest version and its changes, on a thread of its own, and hands the outcome to the thread
// that started it. A reminder in the registry store limits the automatic check to once a UTC day
// after the offer was shown, or silences it until the program's own version changes.
//
// The update file: line 1 the offered version, line 2 ignored, then one change item per line up
// to the first blank line. It is fetched over HTTPS with the certificate checked; a redirect to
// another host is not followed, and anything but at most 64 KiB of UTF-8 text counts as no
// answer.
#pragma once

#include <QDate>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

class QThread;

namespace tessaro {

// Four 16-bit parts; compared as one unsigned 64-bit number, so the major part weighs most.
struct TProgramVersion {
  uint16_t major = 0, minor = 0, release = 0, build = 0;

  uint64_t Packed() const {
    return (uint64_t{major} << 48) | (uint64_t{minor} << 32) | (uint64_t{release} << 16) | build;
  }
  // "3.10.1.0".
  std::string ToString() const;
  friend bool operator==(const TProgramVersion&, const TProgramVersion&) = default;
};

// Reads up to four parts separated by "."; each part is an optional sign and the decimal digits
// up to the first other character (no digits: 0); missing parts are 0. Nothing when a part lies
// outside 0 ... 65535: a number wrapped into 16 bits would pass for a newer version.
std::optional<TProgramVersion> ParseVersion(std::string_view text);

// The program's own version, as the build names it.
TProgramVersion BuildVersion();

inline constexpr qsizetype kMaxUpdateFileBytes = qsizetype{64} * 1024;

// The response body as text: nothing when it is larger than kMaxUpdateFileBytes, is not valid
// UTF-8, or holds a NUL byte.
std::optional<QString> DecodeUpdateText(const QByteArray& body);

struct TUpdateOffer {
  TProgramVersion version;
  QString versionLine;  // line 1 as the server wrote it, trimmed
  QStringList changes;  // trimmed, none empty
};

// The offer in the update file `text` when its version is newer than `program`.
std::optional<TUpdateOffer> ParseUpdateOffer(const QString& text, const TProgramVersion& program);

// The reminder: value "1" of the maker's key, single-byte text without a terminating zero,
// holding either the program's version string (skip this version) or the UTC day code.
inline constexpr std::string_view kMakerKey = "HKEY_CURRENT_USER\\Software\\Vellmoor";
inline constexpr std::string_view kReminderValue = "1";
// A REG_SZ value of the same key that replaces the built-in web site.
inline constexpr std::string_view kUpdateHostValue = "UpdateHost";
// The environment variable that replaces both.
inline constexpr const char* kUpdateHostVariable = "TESSARO_UPDATE_HOST";

// Month × 4096 + day of the month (9 December gives 49161).
uint32_t DayCode(QDate utcDay);
// Whether the automatic check should run today; any error means yes.
bool ShouldCheck(const registry::Store& store, const TProgramVersion& program, QDate utcToday);
// Remembers that the offer was shown: the program's version when the user chose to skip it,
// else today's day code. Errors are ignored: a lost reminder only means another check.
void WriteReminder(registry::Store& store, const TProgramVersion& program, bool skipVersion,
                   QDate utcToday);

// The web site: the environment variable, else the store's value, else the build's; a value
// that is not an https address without path is passed over.
QUrl UpdateSite(const registry::Store& store);
// "<site>/<page>/": "download", "help", "support".
QUrl SitePage(const QUrl& site, const QString& page);
QUrl UpdateFileUrl(const QUrl& site);

struct TFetchOptions {
  QUrl url;
  // The whole request, from connecting to the last byte: a server that never answers, or answers
  // a byte at a time, cannot hold a check for long.
  std::chrono::milliseconds limit{8000};
  // Certificates trusted besides the system's (a test server's own).
  QList<QSslCertificate> extraTrust;
};

// One GET of the update file; the text, or nothing on any failure or a status other than 200.
// Blocks the calling thread, which runs its own event loop meanwhile: call it on a worker
// thread. `cancel`, when set, ends the request early.
std::optional<QString> FetchUpdateText(const TFetchOptions& options,
                                       const std::atomic<bool>* cancel = nullptr);

enum class TCheckMode { Automatic, Manual };

struct TCheckResult {
  enum class Kind {
    Offer,       // a newer version is offered: show it
    NothingNew,  // the server answered; nothing newer
    Failed,      // no answer (every attempt, in automatic mode)
    Skipped,     // automatic check not made: the reminder says so
  };
  TCheckMode mode = TCheckMode::Manual;
  Kind kind = Kind::Failed;
  std::optional<TUpdateOffer> offer;
  int attempts = 0;  // requests made
};

struct TUpdateConfig {
  TProgramVersion program = BuildVersion();
  QUrl site;  // empty: UpdateSite(store)
  registry::Store store = registry::Store::CurrentUser();
  std::function<QDate()> utcToday;  // empty: the system clock; called on the check threads
  int attempts = 5;                 // automatic mode; attempt i first waits i × step
  std::chrono::milliseconds step{333};
  TFetchOptions fetch;  // its url is filled in from the site
};

class TUpdateChecker {
 public:
  explicit TUpdateChecker(TUpdateConfig config = {});
  // Ends the checks still running (their requests are aborted) and waits for their threads.
  ~TUpdateChecker();
  TUpdateChecker(const TUpdateChecker&) = delete;
  TUpdateChecker& operator=(const TUpdateChecker&) = delete;

  // Called on the thread that made the checker, once at the end of each check started.
  std::function<void(const TCheckResult&)> OnResult;

  // The check at start: nothing at all (no thread, no request, no result) when an argument
  // contains "install" in any case; returns whether a check was started.
  bool StartAutomatic(const QStringList& arguments);
  // The check from the menu: always one request, always a result.
  void StartManual();

  // After the offer was shown.
  void Remember(bool skipVersion);

  const TUpdateConfig& Settings() const { return config_; }
  QUrl Site() const { return config_.site; }
  QDate Today() const;
  int Running() const;

 private:
  void Start(TCheckMode mode);
  void Run(TCheckMode mode);
  std::optional<QString> FetchAfter(std::chrono::milliseconds wait);
  void Reap();

  TUpdateConfig config_;
  QObject context_;  // results are queued to it, so they arrive on its thread
  std::atomic<bool> cancel_{false};
  std::atomic<int> running_{0};
  std::mutex waitMutex_;
  std::condition_variable waitCv_;
  std::vector<std::unique_ptr<QThread>> threads_;
};

}  // namespace tessaro
