// The update check: the version rules, the update file, the reminder, the web site, and whole
// checks against a local HTTPS server (good, redirected, untrusted and bad answers).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "platform/registry/registry.h"
#include "support/https_server.h"
#include "support/temp_config.h"
#include "support/wait.h"
#include "system/update_check.h"

namespace tessaro {
namespace {

using namespace std::chrono_literals;
using Kind = TCheckResult::Kind;
using registry::Store;
using registry::Value;
using testing::HttpsAnswer;
using testing::TestHttpsServer;

// Installed program version that the offers and reminders are compared against.
const TProgramVersion kProgram{3, 10, 1, 0};

// Prints a parsed version, or "none" when parsing refused it.
std::string Show(const std::optional<TProgramVersion>& v) {
  return v ? v->ToString() : std::string("none");
}

TEST(UpdateVersion, PartsAsTheFileGivesThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"3.11", "3.11.0.0"},
      {"3.10.1.0", "3.10.1.0"},
      {"4", "4.0.0.0"},
      {"", "0.0.0.0"},
      {"x.y", "0.0.0.0"},
      {"+3.-0.7x.1", "3.0.7.1"},  // a sign, then digits up to the first other character
      {"3.11beta2", "3.11.0.0"},
      {"1.2.3.4.5", "1.2.3.4"},
      {"65535.65535.65535.65535", "65535.65535.65535.65535"},
      {"3..1", "3.0.1.0"},
      // Parts that do not fit 16 bits: taken, they would wrap into a bogus newer version.
      {"99999999.-1.x", "none"},
      {"65536", "none"},
      {"3.-1", "none"},
      {"1.99999999999999999999999", "none"},
  };
  // Each part of the version is parsed from its own dot-separated piece, with at most four parts.
  // A part that does not fit 16 bits rejects the whole version.
  for (const auto& [text, expected] : cases) EXPECT_EQ(Show(ParseVersion(text)), expected) << text;
}

TEST(UpdateVersion, MajorWeighsMostAndTheBuildNamesTheProgram) {
  EXPECT_LT((TProgramVersion{3, 10, 1, 0}.Packed()), (TProgramVersion{3, 11, 0, 0}.Packed()));
  EXPECT_GT((TProgramVersion{4, 0, 0, 0}.Packed()),
            (TProgramVersion{3, 65535, 65535, 65535}.Packed()));
  // Each part outweighs every lower part, even when the lower part is at its maximum of 65535.
  EXPECT_GT((TProgramVersion{0, 0, 1, 0}.Packed()), (TProgramVersion{0, 0, 0, 65535}.Packed()));
  // The project's version "a.b.c" is the program's a.b.c.0.
  EXPECT_EQ(BuildVersion().ToString(), std::string(TESSARO_BUILD_VERSION) + ".0");
}

TEST(UpdateFile, OfferVersionAndChangeItems) {
  struct Case {
    const char* text;
    const char* version;  // nullptr: nothing newer is offered
    QStringList changes;
  };
  const Case cases[] = {
      {"3.11\r\nignored\r\nFaster start\r\nNew skin\r\n\r\nHidden\r\n",
       "3.11.0.0",
       {"Faster start", "New skin"}},
      {"3.10.1.0\r\n\r\nSame\r\n", nullptr, {}},
      {"3.10.0.9\r\n\r\nOlder\r\n", nullptr, {}},
      {"3.10.1.1\r\n\r\nOne\r\n", "3.10.1.1", {"One"}},
      {"4.0\nline two\n  trimmed \t\n\x01"
       "controls\x02\n",
       "4.0.0.0",
       {"trimmed", "controls"}},
      {"4.0", "4.0.0.0", {}},
      {"4.0\r\nnot an item\r\n", "4.0.0.0", {}},
      {" 4.0 \r\n\r\n \r\nafter a blank\r\n", "4.0.0.0", {}},
      {"99999999.-1.x\r\n\r\nBogus\r\n", nullptr, {}},
      {"", nullptr, {}},
      {"<b>5</b>\r\n\r\nmarkup\r\n", nullptr, {}},  // "<b>" has no digits: 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // In the expected results, the first line is the version and the second line is skipped.
    // Change items follow until the first line that is empty after trimming, and control
    // characters are removed from them. An offer exists only when the version is newer than
    // kProgram.
    const auto offer = ParseUpdateOffer(QString::fromUtf8(c.text), kProgram);
    ASSERT_EQ(offer.has_value(), c.version != nullptr);
    if (!offer) continue;
    EXPECT_EQ(offer->version.ToString(), c.version);
    EXPECT_EQ(offer->changes, c.changes);
  }
}

TEST(UpdateFile, OnlyBoundedUtf8TextCounts) {
  struct Case {
    QByteArray body;
    bool text;
  };
  const Case cases[] = {
      {"3.11\r\n\r\nИсправления\r\n", true},
      {QByteArray(kMaxUpdateFileBytes, 'a'), true},
      {QByteArray(kMaxUpdateFileBytes + 1, 'a'), false},
      {"3.11\r\n\xff\xfe\r\n", false},
      {"3.11\r\n\xc0\xaf\r\n", false},  // an overlong form
      {"3.11\r\n\xd0", false},          // cut in the middle of a character
      {QByteArray("3.11\0\r\n", 7), false},
  };
  for (const Case& c : cases) {
    // Only the first 16 bytes are traced, as hex, since some bodies are invalid UTF-8 or 64
    // KB-scale buffers.
    SCOPED_TRACE(c.body.left(16).toHex().toStdString());
    const auto text = DecodeUpdateText(c.body);
    ASSERT_EQ(text.has_value(), c.text);
    if (text) {
      // Accepted text must round-trip to the same bytes.
      EXPECT_EQ(text->toUtf8(), c.body);
    }
  }
}

TEST(UpdateReminder, DayCodeAndStoredForm) {
  EXPECT_EQ(DayCode(QDate(2026, 12, 9)), 49161u);
  EXPECT_EQ(DayCode(QDate(2027, 1, 1)), 4097u);
  testing::TempConfigHome home;
  Store store = Store::CurrentUser();
  WriteReminder(store, kProgram, false, QDate(2026, 12, 9));
  const auto day = store.GetValue(kMakerKey, kReminderValue);
  ASSERT_TRUE(day);
  // The day is stored as ExpandSz holding narrow digit bytes.
  EXPECT_EQ(day->type, registry::ValueType::ExpandSz);
  EXPECT_EQ(std::string(day->data.begin(), day->data.end()), "49161");  // no terminating zero
  WriteReminder(store, kProgram, true, QDate(2026, 12, 9));
  const auto skip = store.GetValue(kMakerKey, kReminderValue);
  ASSERT_TRUE(skip);
  // A "skip" reminder stores the program version text instead of a day code.
  EXPECT_EQ(std::string(skip->data.begin(), skip->data.end()), "3.10.1.0");
}

TEST(UpdateReminder, WhenTheAutomaticCheckRuns) {
  // Builds a value from raw narrow bytes, as WriteReminder stores them.
  auto bytes = [](std::string_view s, registry::ValueType t = registry::ValueType::ExpandSz) {
    Value v;
    v.type = t;
    v.data.assign(s.begin(), s.end());
    return v;
  };
  struct Case {
    const char* name;
    std::optional<Value> stored;
    QDate today;
    TProgramVersion program;
    bool check;
  };
  const QDate dec9(2026, 12, 9), dec10(2026, 12, 10), nextYear(2027, 12, 9);
  const Case cases[] = {
      {"nothing stored", std::nullopt, dec9, kProgram, true},
      {"shown today", bytes("49161"), dec9, kProgram, false},
      {"shown yesterday", bytes("49161"), dec10, kProgram, true},
      {"same day a year on", bytes("49161"), nextYear, kProgram, false},
      {"skipped at this version", bytes("3.10.1.0"), nextYear, kProgram, false},
      {"skipped, then the program changed", bytes("3.10.1.0"), dec9, {3, 10, 2, 0}, true},
      {"another type, same text", bytes("49161", registry::ValueType::Sz), dec9, kProgram, false},
      {"longer than 32 bytes", bytes(std::string(30, ' ') + "49161"), dec9, kProgram, true},
      {"written as wide text", Value::String("49161", registry::ValueType::ExpandSz), dec9,
       kProgram, true},
  };
  // In these cases, a stored day suppresses the check only on the same day code, and a year later
  // counts as the same day. A stored version suppresses it only while the program is still at that
  // version. A value over 32 bytes, or one written as wide text, is not recognised and so allows
  // the check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh config home, so no earlier value remains.
    testing::TempConfigHome home;
    Store store = Store::CurrentUser();
    if (c.stored) {
      ASSERT_TRUE(store.SetValue(kMakerKey, kReminderValue, *c.stored));
    }
    EXPECT_EQ(ShouldCheck(store, c.program, c.today), c.check);
  }
}

TEST(UpdateSite, EnvironmentThenStoreThenBuild) {
  testing::TempConfigHome home;
  Store store = Store::CurrentUser();
  ::unsetenv(kUpdateHostVariable);
  // With no variable and nothing stored, the built-in site is used; the cases below are compared
  // against it.
  const QUrl built = UpdateSite(store);
  EXPECT_EQ(built.scheme(), "https");
  EXPECT_FALSE(built.host().isEmpty());
  // SitePage adds "/name/" to the site.
  EXPECT_EQ(SitePage(built, "help").toString(), built.toString() + "/help/");
  EXPECT_EQ(UpdateFileUrl(built).path(), "/updates/1.txt");

  struct Case {
    const char* stored;  // nullptr: none
    const char* env;
    const char* site;  // nullptr: the build's
  };
  const Case cases[] = {
      {"updates.example.net", nullptr, "https://updates.example.net"},
      {"https://a.example.net:8443", "b.example.net", "https://b.example.net"},
      {"https://a.example.net", "http://b.example.net", "https://a.example.net"},  // not https
      {"https://a.example.net/path", nullptr, nullptr},
      {"ftp://a.example.net", "", nullptr},
  };
  // In these cases, the environment variable wins over the stored host and a bare host gets https.
  // A value that is not https, or that has a path, is rejected and the next source is used.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "-") + " / " + (c.env ? c.env : "-"));
    if (c.stored) {
      ASSERT_TRUE(store.SetValue(kMakerKey, kUpdateHostValue, Value::String(c.stored)));
    }
    if (c.env) ::setenv(kUpdateHostVariable, c.env, 1);
    EXPECT_EQ(UpdateSite(store), c.site ? QUrl(c.site) : built);
    ::unsetenv(kUpdateHostVariable);
    // Cleared after each case so the next one starts from the built-in site.
    store.DeleteValue(kMakerKey, kUpdateHostValue);
  }
}

// ---- whole checks against the local server ----

class UpdateCheck : public ::testing::Test {
 protected:
  // Every test here depends on the local HTTPS server having started.
  void SetUp() override { ASSERT_TRUE(server_.Ok()) << "no HTTPS server (openssl missing?)"; }

  TUpdateConfig Config(std::chrono::milliseconds limit = 3000ms) {
    TUpdateConfig c;
    c.program = kProgram;
    c.site = server_.Site();
    c.store = Store::CurrentUser();
    // Fixed "today", the same day as the reminder tests.
    c.utcToday = [] { return QDate(2026, 12, 9); };
    // A 10 ms retry step keeps the waits between automatic attempts short.
    c.step = 10ms;
    c.fetch.limit = limit;
    // Trusts the local server's certificate for this fetch.
    c.fetch.extraTrust = server_.Trust();
    return c;
  }

  void Serve(HttpsAnswer a) {
    // Only the update file path gets the given answer; any other path gets 404.
    server_.Answer = [a](const QByteArray& path) {
      if (path == "/updates/1.txt") return a;
      HttpsAnswer none;
      none.status = 404;
      return none;
    };
  }

  // Runs one check to its result, pumping events meanwhile; the wall-clock time it took.
  TCheckResult Run(TUpdateChecker& checker, bool manual, std::chrono::milliseconds limit,
                   std::chrono::milliseconds* took = nullptr) {
    std::vector<TCheckResult> results;
    // Each run replaces the callback, so earlier results are not counted again.
    checker.OnResult = [&](const TCheckResult& r) { results.push_back(r); };
    QElapsedTimer clock;
    clock.start();
    if (manual)
      checker.StartManual();
    else
      EXPECT_TRUE(checker.StartAutomatic({"tessaro", "/films/a.mkv"}));
    const auto deadline = std::chrono::steady_clock::now() + test::WallClockLimit(limit);
    while (results.empty() && std::chrono::steady_clock::now() < deadline)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (took) *took = std::chrono::milliseconds(clock.elapsed());
    // Exactly one result is expected per run.
    EXPECT_EQ(results.size(), 1u) << "no result within the limit";
    // With no result, an empty TCheckResult is returned so the caller's checks fail instead of
    // crashing.
    return results.empty() ? TCheckResult{} : results.front();
  }

  testing::TempConfigHome home_;
  TestHttpsServer server_;
};

HttpsAnswer Body(QByteArray body, int status = 200) {
  HttpsAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

TEST_F(UpdateCheck, ManualOfferNothingNewAndFailure) {
  Serve(Body("3.11\r\n\r\nFaster start\r\nNew skin\r\n\r\nHidden\r\n"));
  TUpdateChecker checker(Config());
  TCheckResult r = Run(checker, true, 10s);
  ASSERT_EQ(r.kind, Kind::Offer);
  EXPECT_EQ(r.offer->version.ToString(), "3.11.0.0");
  EXPECT_EQ(r.offer->changes, QStringList({"Faster start", "New skin"}));
  EXPECT_TRUE(server_.LastRequest().startsWith("GET /updates/1.txt HTTP/1.1\r\n"));
  // The request carries this exact User-Agent header.
  EXPECT_TRUE(server_.LastRequest().contains("\r\nUser-Agent: open support\r\n"));

  Serve(Body("3.10.1.0\r\n\r\nSame\r\n"));
  EXPECT_EQ(Run(checker, true, 10s).kind, Kind::NothingNew);
  Serve(Body("gone", 404));
  EXPECT_EQ(Run(checker, true, 10s).kind, Kind::Failed);
  // Each of the three manual runs made exactly one request.
  EXPECT_EQ(server_.Requests(), 3);
}

TEST_F(UpdateCheck, AutomaticEqualVersionShowsNothingAndRemembersNothing) {
  Serve(Body("3.10.1.0\r\n\r\nSame\r\n"));
  TUpdateChecker checker(Config());
  const TCheckResult r = Run(checker, false, 10s);
  EXPECT_EQ(r.kind, Kind::NothingNew);
  EXPECT_EQ(r.attempts, 1);
  // So the next start checks again.
  EXPECT_FALSE(Store::CurrentUser().GetValue(kMakerKey, kReminderValue));
  EXPECT_TRUE(ShouldCheck(Store::CurrentUser(), kProgram, QDate(2026, 12, 9)));
}

TEST_F(UpdateCheck, AutomaticRetriesUntilTheFirstTextAtGrowingSteps) {
  int calls = 0;
  server_.Answer = [&calls](const QByteArray&) {
    // The first two requests get 503 and the third gets an offer.
    return ++calls < 3 ? Body("busy", 503) : Body("3.11\r\n\r\nA\r\n");
  };
  TUpdateChecker quick(Config());
  TCheckResult r = Run(quick, false, 10s);
  EXPECT_EQ(r.kind, Kind::Offer);
  EXPECT_EQ(r.attempts, 3);
  EXPECT_EQ(server_.Requests(), 3);

  // The real schedule: five attempts waiting 333, 666, 999, 1332 and 1665 ms first.
  Serve(Body("gone", 404));
  TUpdateConfig c = Config();
  // Back to the default step, giving the real retry waits.
  c.step = TUpdateConfig{}.step;
  TUpdateChecker checker(c);
  std::chrono::milliseconds took{};
  r = Run(checker, false, 20s, &took);
  EXPECT_EQ(r.kind, Kind::Failed);
  EXPECT_EQ(r.attempts, 5);
  EXPECT_EQ(server_.Requests(), 3 + 5);
  // The five waits add up to 333 + 666 + 999 + 1332 + 1665 = 4995 ms.
  EXPECT_GE(took, 4995ms);
}

TEST_F(UpdateCheck, InstallArgumentOrReminderMeansNoRequest) {
  Serve(Body("3.11\r\n\r\nA\r\n"));
  TUpdateChecker checker(Config());
  for (const char* arg : {"-INSTALL", "/home/u/Installers/film.mkv", "--reinstall"}) {
    // Each of these arguments makes StartAutomatic refuse, and nothing is left running.
    EXPECT_FALSE(checker.StartAutomatic({"tessaro", arg})) << arg;
    EXPECT_EQ(checker.Running(), 0) << arg;
  }
  // The reminder of today silences the automatic check but not the manual one.
  checker.Remember(false);
  // The automatic run is skipped before any request; the manual run below still fetches.
  EXPECT_EQ(Run(checker, false, 10s).kind, Kind::Skipped);
  EXPECT_EQ(server_.Requests(), 0);
  EXPECT_EQ(Run(checker, true, 10s).kind, Kind::Offer);
  EXPECT_EQ(server_.Requests(), 1);
}

TEST_F(UpdateCheck, CertificateAndRedirectRules) {
  struct Case {
    const char* name;
    bool trust;
    const char* location;  // the update file redirects here ("%1": the server's port)
    Kind kind;
    int requests;
  };
  const Case cases[] = {
      {"trusted", true, "", Kind::Offer, 1},
      {"not trusted", false, "", Kind::Failed, 0},
      {"redirect on the same host", true, "https://localhost:%1/updates/2.txt", Kind::Offer, 2},
      // The same server under another name, which its certificate carries too.
      {"redirect to another host", true, "https://127.0.0.1:%1/updates/2.txt", Kind::Failed, 1},
  };
  // A fresh server per case, so its request count starts at 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpsServer server;
    ASSERT_TRUE(server.Ok());
    QString target = c.location;
    // "%1" is replaced with the port of this case's server.
    if (target.contains("%1")) target = target.arg(server.Site().port());
    const QByteArray location = target.toUtf8();
    server.Answer = [location](const QByteArray& path) {
      if (path == "/updates/1.txt" && !location.isEmpty()) {
        HttpsAnswer a = Body("moved", 302);
        a.headers = "Location: " + location + "\r\n";
        return a;
      }
      return Body("3.11\r\n\r\nA\r\n");
    };
    TUpdateConfig config = Config();
    config.site = server.Site();
    // Without the extra trust, the TLS handshake fails, so no request reaches the handler: 0
    // requests.
    if (!c.trust) config.fetch.extraTrust.clear();
    TUpdateChecker checker(config);
    // The cases expect a redirect to another host to fail after one request, even though that host
    // is the same server.
    EXPECT_EQ(Run(checker, true, 10s).kind, c.kind);
    EXPECT_EQ(server.Requests(), c.requests);
  }
}

// Whatever a server does, a check ends within its limits and offers nothing it was not offered.
TEST_F(UpdateCheck, BadServersNeitherHangNorOffer) {
  struct Case {
    const char* name;
    HttpsAnswer answer;
    Kind manual;  // the automatic check gives the same, except that it tries five times
  };
  QByteArray garbage(4096, '\0');
  // Deterministic non-text bytes, including zeros.
  for (int i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
  QByteArray longList = "3.11\r\n\r\n";
  // 10000 change lines; all of them must be kept.
  for (int i = 0; i < 10000; ++i) longList += "c" + QByteArray::number(i % 10) + "\r\n";
  HttpsAnswer slow = Body("3.11\r\n\r\nA\r\n");
  slow.kind = HttpsAnswer::Kind::Slow;
  // Bytes are sent 150 ms apart, so the 11-byte body takes about 1650 ms, beyond the 700 ms limit.
  slow.byteIntervalMs = 150;
  HttpsAnswer never;
  never.kind = HttpsAnswer::Kind::Never;
  HttpsAnswer stream;
  stream.kind = HttpsAnswer::Kind::Stream;
  // 10 MB streamed, well past kMaxUpdateFileBytes.
  stream.streamBytes = 10 << 20;
  const Case cases[] = {
      {"slow", slow, Kind::Failed},
      {"never", never, Kind::Failed},
      {"404", Body("3.11\r\n\r\nA\r\n", 404), Kind::Failed},
      {"10 MB announced", Body(QByteArray(10 << 20, 'x')), Kind::Failed},
      {"10 MB streamed", stream, Kind::Failed},
      {"binary garbage", Body(garbage), Kind::Failed},
      {"99999999.-1.x", Body("99999999.-1.x\r\n\r\nBogus\r\n"), Kind::NothingNew},
      {"10 000 changes", Body(longList), Kind::Offer},
  };
  const auto limit = 700ms;
  for (const Case& c : cases) {
    for (const bool manual : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (manual ? ", manual" : ", automatic"));
      Serve(c.answer);
      TUpdateChecker checker(Config(limit));
      std::chrono::milliseconds took{};
      // Enough time for five attempts at the limit, plus slack.
      const TCheckResult r = Run(checker, manual, 5 * limit + 5s, &took);
      EXPECT_EQ(r.kind, c.manual);
      EXPECT_EQ(r.offer.has_value(), c.manual == Kind::Offer);
      if (r.offer) {
        EXPECT_EQ(r.offer->changes.size(), 10000);
      }
      // Only a failing automatic check retries, up to five attempts.
      const int tries = manual || c.manual != Kind::Failed ? 1 : 5;
      EXPECT_EQ(r.attempts, tries);
      // Each attempt ends at its limit (plus the steps between automatic attempts).
      EXPECT_LT(took, test::WallClockLimit(tries * (limit + 600ms)));
    }
  }
}

TEST_F(UpdateCheck, EndingTheProgramEndsARunningCheckAtOnce) {
  HttpsAnswer never;
  never.kind = HttpsAnswer::Kind::Never;
  Serve(never);
  std::vector<TCheckResult> results;
  QElapsedTimer clock;
  {
    // A 60 s limit, so only the checker's destruction can end the check early.
    TUpdateChecker checker(Config(60s));
    checker.OnResult = [&](const TCheckResult& r) { results.push_back(r); };
    checker.StartManual();
    ASSERT_TRUE(test::WaitFor(
        [&] {
          QCoreApplication::processEvents();
          return server_.Requests() == 1;
        },
        test::WallClockLimit(5000ms)));
    // Timing starts just before the checker is destroyed at the end of this block.
    clock.start();
  }
  // Destroying the checker must not wait for the hung request.
  EXPECT_LT(clock.elapsed(), test::LimitMs(1000));
  QCoreApplication::processEvents();
  // A destroyed checker delivers no result, even after events are pumped.
  EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace tessaro

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tessaro::testing::TestHttpsServer::Prepare();  // forks: before any thread
  // The event loop that the checks and Run rely on.
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
