/*
 * Resolves the update site, fetches and decodes the update file, parses its offer, and keeps the
 * reminder that limits the automatic check. TUpdateChecker runs each check as Run on a QThread of
 * its own. The reminder decides whether an automatic check happens at all. Before each attempt,
 * FetchAfter waits on a condition variable that the destructor wakes through cancel_, then
 * FetchUpdateText makes one blocking request. The result is queued to context_, so OnResult runs
 * on the thread that made the checker, while running_ counts checks in flight and threads_ holds
 * each thread until Reap drops it or the destructor waits for it.
 */
#include "system/update_check.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#ifndef TESSARO_BUILD_VERSION
#define TESSARO_BUILD_VERSION "0.0.0"
#endif
#ifndef TESSARO_WEB_SITE
#define TESSARO_WEB_SITE "https://tessaro.example.org"
#endif

namespace tessaro {

namespace {

// Trimmed of blanks and control characters at both ends.
QString TrimmedLine(QStringView line) {
  // Every code unit at or below U+0020 is cut, including the CR left by CR LF line ends, so a line
  // of only such characters becomes empty.
  qsizetype b = 0, e = line.size();
  while (b < e && line[b].unicode() <= 0x20) ++b;
  while (e > b && line[e - 1].unicode() <= 0x20) --e;
  return line.mid(b, e - b).toString();
}

// An https address with a host and no path beyond "/"; anything else is not a site.
std::optional<QUrl> SiteFrom(const QString& text) {
  QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  // A bare host gets the https scheme; a text naming another scheme keeps it and is refused below.
  if (!t.contains(QLatin1String("://"))) t.prepend(QLatin1String("https://"));
  QUrl url(t, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
      (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() ||
      url.hasFragment() || !url.userInfo().isEmpty())
    return std::nullopt;
  url.setPath(QString());
  return url;
}

}  // namespace

std::string TProgramVersion::ToString() const {
  return std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(release) + '.' +
         std::to_string(build);
}

std::optional<TProgramVersion> ParseVersion(std::string_view text) {
  uint16_t parts[4] = {0, 0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 4 && at <= text.size(); ++i) {
    const size_t end = std::min(text.find('.', at), text.size());
    const std::string_view part = text.substr(at, end - at);
    size_t p = 0;
    bool negative = false;
    if (p < part.size() && (part[p] == '+' || part[p] == '-')) negative = part[p++] == '-';
    uint32_t value = 0;
    for (; p < part.size() && part[p] >= '0' && part[p] <= '9'; ++p) {
      value = value * 10 + static_cast<uint32_t>(part[p] - '0');
      // Tested after each digit, so the value never grows past 65535 × 10 + 9 and cannot wrap;
      // "70000" fails on its fifth digit.
      if (value > 0xFFFF) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    parts[i] = static_cast<uint16_t>(value);
    if (end == text.size()) break;
    at = end + 1;
  }
  return TProgramVersion{parts[0], parts[1], parts[2], parts[3]};
}

TProgramVersion BuildVersion() {
  static const TProgramVersion version =
      ParseVersion(TESSARO_BUILD_VERSION).value_or(TProgramVersion{});
  return version;
}

std::optional<QString> DecodeUpdateText(const QByteArray& body) {
  // A NUL byte is valid UTF-8, so it is refused before decoding; the size test also covers bytes
  // appended after the last readyRead.
  if (body.size() > kMaxUpdateFileBytes || body.contains('\0')) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(body);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

std::optional<TUpdateOffer> ParseUpdateOffer(const QString& text, const TProgramVersion& program) {
  // Lines end in CR LF; a bare LF is taken too.
  const QList<QStringView> lines = QStringView(text).split(u'\n');
  if (lines.isEmpty()) return std::nullopt;
  TUpdateOffer offer;
  offer.versionLine = TrimmedLine(lines[0]);
  const auto version = ParseVersion(offer.versionLine.toStdString());
  if (!version || version->Packed() <= program.Packed()) return std::nullopt;
  offer.version = *version;
  // Index 2 skips the ignored second line; a file with fewer than three lines gives an offer with
  // no changes, and a line of only blanks ends the list.
  for (qsizetype i = 2; i < lines.size(); ++i) {
    QString item = TrimmedLine(lines[i]);
    if (item.isEmpty()) break;
    offer.changes.append(std::move(item));
  }
  return offer;
}

uint32_t DayCode(QDate utcDay) {
  // 3 March gives 3 × 4096 + 3 = 12291; the year is not in the code, so the same date a year later
  // matches too.
  return static_cast<uint32_t>(utcDay.month()) * 4096u + static_cast<uint32_t>(utcDay.day());
}

bool ShouldCheck(const registry::Store& store, const TProgramVersion& program, QDate utcToday) {
  try {
    const auto value = store.GetValue(kMakerKey, kReminderValue);
    if (!value || value->data.size() > 32) return true;
    const std::string text(value->data.begin(), value->data.end());
    if (text.find('.') != std::string::npos)
      return text.find(program.ToString()) == std::string::npos;
    return text.find(std::to_string(DayCode(utcToday))) == std::string::npos;
  } catch (...) {
    return true;
  }
}

void WriteReminder(registry::Store& store, const TProgramVersion& program, bool skipVersion,
                   QDate utcToday) {
  try {
    const std::string text = skipVersion ? program.ToString() : std::to_string(DayCode(utcToday));
    registry::Value v;
    v.type = registry::ValueType::ExpandSz;
    v.data.assign(text.begin(), text.end());
    store.SetValue(kMakerKey, kReminderValue, std::move(v));
  } catch (...) {
  }
}

QUrl UpdateSite(const registry::Store& store) {
  if (const char* env = std::getenv(kUpdateHostVariable); env && *env)
    if (auto site = SiteFrom(QString::fromLocal8Bit(env))) return *site;
  try {
    if (auto v = store.GetValue(kMakerKey, kUpdateHostValue))
      if (auto text = v->AsString())
        if (auto site = SiteFrom(QString::fromStdString(*text))) return *site;
  } catch (...) {
  }
  return *SiteFrom(QStringLiteral(TESSARO_WEB_SITE));
}

QUrl SitePage(const QUrl& site, const QString& page) {
  QUrl url = site;
  url.setPath('/' + page + '/');
  return url;
}

QUrl UpdateFileUrl(const QUrl& site) {
  QUrl url = site;
  url.setPath(QStringLiteral("/updates/1.txt"));
  return url;
}

std::optional<QString> FetchUpdateText(const TFetchOptions& options,
                                       const std::atomic<bool>* cancel) {
  // Any other scheme is refused before a request is made, so the certificate check below always
  // applies.
  if (options.url.scheme() != QLatin1String("https")) return std::nullopt;
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request(options.url);
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("open support"));
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // Same scheme, host and port only: another host could offer a download page of its own.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::SameOriginRedirectPolicy);
  request.setMaximumRedirectsAllowed(3);
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!options.extraTrust.isEmpty()) ssl.addCaCertificates(options.extraTrust);
  request.setSslConfiguration(ssl);

  // Declared after the manager so the reply is destroyed before it.
  std::unique_ptr<QNetworkReply> reply(manager.get(request));
  QByteArray body;
  bool refused = false;
  QEventLoop loop;
  // Each chunk is appended as it arrives; once the total passes 64 KiB the request is aborted, and
  // the finished signal then ends the loop.
  QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
    body += reply->readAll();
    if (body.size() > kMaxUpdateFileBytes) {
      refused = true;
      reply->abort();
    }
  });
  QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > kMaxUpdateFileBytes) {
      refused = true;
      reply->abort();
    }
  });
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QElapsedTimer clock;
  clock.start();
  QTimer watch;
  // Polls every 20 ms for cancellation or the end of options.limit; abort makes the reply finish,
  // so the loop quits.
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
    if ((cancel && cancel->load()) || clock.elapsed() >= options.limit.count()) reply->abort();
  });
  watch.start();
  // Skipped for a reply already finished, because the loop only quits on finished.
  if (!reply->isFinished()) loop.exec();
  watch.stop();

  if (refused || reply->error() != QNetworkReply::NoError) return std::nullopt;
  if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
    return std::nullopt;
  // Takes the bytes readyRead has not yet collected; DecodeUpdateText enforces the size limit on
  // the total.
  body += reply->readAll();
  return DecodeUpdateText(body);
}

TUpdateChecker::TUpdateChecker(TUpdateConfig config) : config_(std::move(config)) {
  if (config_.site.isEmpty()) config_.site = UpdateSite(config_.store);
  config_.fetch.url = UpdateFileUrl(config_.site);
}

TUpdateChecker::~TUpdateChecker() {
  {
    // Set under the mutex so a thread between its predicate test and its wait in FetchAfter cannot
    // miss the notification.
    std::lock_guard lock(waitMutex_);
    cancel_ = true;
  }
  waitCv_.notify_all();
  // A fetch in progress sees cancel_ within about 20 ms through its watch timer and aborts, so
  // these waits stay short.
  for (auto& t : threads_) t->wait();
}

QDate TUpdateChecker::Today() const {
  return config_.utcToday ? config_.utcToday() : QDateTime::currentDateTimeUtc().date();
}

int TUpdateChecker::Running() const {
  return running_.load();
}

bool TUpdateChecker::StartAutomatic(const QStringList& arguments) {
  // An installer's start, or a file whose path says "install", is no moment to offer updates.
  for (const QString& a : arguments)
    if (a.toLower().contains(QLatin1String("install"))) return false;
  Start(TCheckMode::Automatic);
  return true;
}

void TUpdateChecker::StartManual() {
  Start(TCheckMode::Manual);
}

void TUpdateChecker::Remember(bool skipVersion) {
  WriteReminder(config_.store, config_.program, skipVersion, Today());
}

void TUpdateChecker::Reap() {
  std::erase_if(threads_, [](const std::unique_ptr<QThread>& t) { return t->isFinished(); });
}

void TUpdateChecker::Start(TCheckMode mode) {
  Reap();
  // Counted before the thread starts so Running() includes it at once; Run decrements it at its
  // end.
  ++running_;
  std::unique_ptr<QThread> thread(QThread::create([this, mode] { Run(mode); }));
  thread->setObjectName(QStringLiteral("update check"));
  thread->start();
  threads_.push_back(std::move(thread));
}

std::optional<QString> TUpdateChecker::FetchAfter(std::chrono::milliseconds wait) {
  if (wait.count() > 0) {
    std::unique_lock lock(waitMutex_);
    // With a predicate, wait_for returns true only when cancel_ was set, which ends the check
    // without a request; on timeout the fetch goes ahead.
    if (waitCv_.wait_for(lock, wait, [this] { return cancel_.load(); })) return std::nullopt;
  }
  if (cancel_) return std::nullopt;
  return FetchUpdateText(config_.fetch, &cancel_);
}

void TUpdateChecker::Run(TCheckMode mode) {
  TCheckResult result;
  result.mode = mode;
  std::optional<QString> text;
  if (mode == TCheckMode::Manual) {
    result.attempts = 1;
    text = FetchAfter(std::chrono::milliseconds(0));
  } else if (!ShouldCheck(config_.store, config_.program, Today())) {
    result.kind = TCheckResult::Kind::Skipped;
  } else {
    // With the defaults, attempts 1 to 5 wait 333, 666, 999, 1332 and 1665 ms before their
    // requests; the loop stops at the first text or on cancellation.
    for (int i = 1; i <= config_.attempts && !text && !cancel_; ++i) {
      result.attempts = i;
      text = FetchAfter(i * config_.step);
    }
  }
  // Without text the kind stays Failed, or Skipped; a file with nothing newer gives NothingNew.
  if (text) {
    result.offer = ParseUpdateOffer(*text, config_.program);
    result.kind = result.offer ? TCheckResult::Kind::Offer : TCheckResult::Kind::NothingNew;
  }
  if (!cancel_)
    QMetaObject::invokeMethod(
        &context_,
        [this, result] {
          if (OnResult) OnResult(result);
        },
        Qt::QueuedConnection);
  // Decremented after the result is queued, so Running() at zero means no result is still to be
  // posted.
  --running_;
}

}  // namespace tessaro
