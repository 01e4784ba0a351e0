// Plays through the renderer into the test server's null sink and listens on its monitor.
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "filters/audio_renderer/pulse_renderer.h"
#include "platform/dshow/clock.h"
#include "platform/dshow/graph.h"
#include "support/pulse_server.h"
#include "support/wait.h"
#include "tone_source.h"

namespace tessaro::audio::test {
namespace {

using namespace dshow;
using namespace std::chrono_literals;
using tessaro::test::WaitFor;
constexpr int kSlowdown = tessaro::test::kSanitizerSlowdown;
using Clock = std::chrono::steady_clock;
using testing::Monitor;
using testing::PrivateServer;
constexpr REFERENCE_TIME kMs = kUnitsPerMs;
constexpr int kRate = 48000;

double Rms(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += double{v} * v;
  return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

double Frequency(const std::vector<float>& x) {
  int rising = 0;
  for (size_t i = 1; i < x.size(); ++i)
    if (x[i - 1] < 0 && x[i] >= 0) ++rising;
  return rising * double{kRate} / static_cast<double>(x.size());
}

double Db(double ratio) {
  return 20 * std::log10(ratio);
}

// Level in dB against the tone's full level (a 0.5 amplitude sine).
double ToneDb(const std::vector<float>& x) {
  return Db(Rms(x) / (0.5 / std::sqrt(2)));
}

// Listens to 200 ms windows of the monitor until one satisfies `heard` or `timeout` has passed,
// and returns the last one: a change made while playing reaches the sink a buffer later.
template <class Heard>
std::vector<float> ListenUntil(Monitor& monitor, Heard heard,
                               std::chrono::milliseconds timeout = 1s * kSlowdown) {
  auto deadline = Clock::now() + timeout;
  std::vector<float> window;
  do {
    window = monitor.Wait(monitor.Size(), kRate / 5);
  } while (!heard(window) && Clock::now() < deadline);
  return window;
}

// tone source -> renderer in a graph that uses the renderer's clock.
struct Playback {
  explicit Playback(const ToneOptions& options = {}, const char* server = nullptr)
      : source(new ToneSource(options)) {
    HRESULT hr = CreateAudioRenderer(server, renderer.ReleaseAndGetAddressOf());
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) return;
    graph->AddFilter(source.Get(), "source");
    graph->AddFilter(renderer.Get(), kAudioRendererName);
    ComPtr<IPin> in;
    renderer->FindPin(kAudioInputPinName, in.ReleaseAndGetAddressOf());
    EXPECT_EQ(graph->Connect(source->OutPin(), in.Get()), S_OK);
    graph->SetDefaultSyncSource();
    audio = renderer.As<IBasicAudio>();
  }
  ~Playback() {
    if (control) control->Stop();
  }
  REFERENCE_TIME ClockTime() {
    REFERENCE_TIME t = 0;
    renderer.As<IReferenceClock>()->GetTime(&t);
    return t;
  }
  HRESULT Seek(REFERENCE_TIME position) {
    return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                 AM_SEEKING_NoPositioning);
  }
  // Waits for an event with `code`; false on time-out (longer in sanitizer builds).
  bool WaitEvent(int32_t code, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout * kSlowdown;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      int32_t c = 0;
      intptr_t p1 = 0, p2 = 0;
      if (left.count() <= 0 ||
          FAILED(events->GetEvent(&c, &p1, &p2, static_cast<int32_t>(left.count()))))
        return false;
      if (c == code) return true;
    }
  }

  ComPtr<IFilterGraph2> graph = CreateFilterGraph();
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  ComPtr<IMediaSeeking> seeking = graph.As<IMediaSeeking>();
  ComPtr<IMediaEventEx> events = graph.As<IMediaEventEx>();
  ComPtr<ToneSource> source;
  ComPtr<IBaseFilter> renderer;
  ComPtr<IBasicAudio> audio;
};

// Plays the tone and returns 300 ms of what the monitor heard, from 100 ms after its onset.
std::vector<float> PlayAndListen(Monitor& monitor, Playback& p) {
  size_t from = monitor.Size();
  EXPECT_EQ(p.control->Run(), S_OK);
  auto onset = monitor.Onset(from, 0.01f);
  EXPECT_TRUE(onset.has_value());
  if (!onset) return {};
  return monitor.Wait(*onset + kRate / 10, kRate * 3 / 10);
}

TEST(PulseRenderer, IdentityPinAndInterfaces) {
  ComPtr<IBaseFilter> r;
  ASSERT_EQ(CreateAudioRenderer(r.ReleaseAndGetAddressOf()), S_OK);
  CLSID clsid;
  r->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_AudioRenderer);
  ComPtr<IPin> pin;
  ASSERT_EQ(r->FindPin("Audio Input pin (rendered)", pin.ReleaseAndGetAddressOf()), S_OK);
  std::vector<IPin*> internal{nullptr};
  EXPECT_EQ(pin->QueryInternalConnections(&internal), S_OK);
  EXPECT_TRUE(internal.empty());
  EXPECT_EQ(pin->QueryAccept(MakePcmType(44100, 2, 16, false)), S_OK);
  EXPECT_NE(pin->QueryAccept(MakePcmType(44100, 2, 64, true)), S_OK);
  EXPECT_TRUE(r.As<IReferenceClock>());

  auto audio = r.As<IBasicAudio>();
  ASSERT_TRUE(audio);
  int32_t v = 1;
  EXPECT_EQ(audio->get_Volume(&v), S_OK);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(audio->put_Volume(-10001), E_INVALIDARG);
  EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
  EXPECT_EQ(audio->put_Volume(-10000), S_OK);
  audio->get_Volume(&v);
  EXPECT_EQ(v, -10000);
}

TEST(PulseRenderer, EverySampleFormatPlaysTheToneAtItsLevel) {
  PrivateServer server;
  Monitor monitor(server);
  ASSERT_TRUE(monitor.ok());
  WAVEFORMATEXTENSIBLE x{};
  x.Format = *MakePcmType(44100, 2, 32, false).FormatAs<WAVEFORMATEX>();
  x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  x.Format.cbSize = 22;
  x.Samples.wValidBitsPerSample = 32;
  x.dwChannelMask = 0x3;
  x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  MediaType extensible = MakePcmType(44100, 2, 32, false);
  extensible.SetFormat(FORMAT_WaveFormatEx, x);

  const MediaType types[] = {MakePcmType(48000, 2, 32, true), MakePcmType(48000, 2, 16, false),
                             MakePcmType(44100, 1, 24, false), MakePcmType(22050, 2, 8, false),
                             extensible};
  for (const MediaType& type : types) {
    const auto* wfx = type.FormatAs<WAVEFORMATEX>();
    SCOPED_TRACE(::testing::Message() << wfx->wBitsPerSample << " bits, " << wfx->nSamplesPerSec
                                      << " Hz, " << wfx->nChannels << " channels");
    ToneOptions options;
    options.type = type;
    Playback p(options, server.address().c_str());
    auto heard = PlayAndListen(monitor, p);
    EXPECT_NEAR(Frequency(heard), 1000, 10);
    EXPECT_NEAR(Db(Rms(heard) / (0.5 / std::sqrt(2))), 0, 0.5);
  }
}

TEST(PulseRenderer, VolumeLowersTheLevelWithoutTouchingTheSamples) {
  PrivateServer server;
  Monitor monitor(server);
  ASSERT_TRUE(monitor.ok());
  Playback p({}, server.address().c_str());
  ASSERT_EQ(p.audio->put_Volume(-1505), S_OK);
  auto quiet = PlayAndListen(monitor, p);
  EXPECT_NEAR(ToneDb(quiet), -15.05, 0.5);
  EXPECT_NEAR(Frequency(quiet), 1000, 10);

  // Changed while playing, and silenced.
  auto atLevel = [](double db) {
    return [db](const std::vector<float>& x) { return std::fabs(ToneDb(x) - db) < 0.5; };
  };
  ASSERT_EQ(p.audio->put_Volume(0), S_OK);
  EXPECT_NEAR(ToneDb(ListenUntil(monitor, atLevel(0))), 0, 0.5);
  // The balance turned fully left silences the right channel: the mono monitor hears half.
  ASSERT_EQ(p.audio->put_Balance(-10000), S_OK);
  EXPECT_NEAR(ToneDb(ListenUntil(monitor, atLevel(Db(0.5)))), Db(0.5), 0.5);
  ASSERT_EQ(p.audio->put_Volume(-10000), S_OK);
  auto silent = [](const std::vector<float>& x) { return Rms(x) < 1e-4; };
  EXPECT_LT(Rms(ListenUntil(monitor, silent)), 1e-4);
}

TEST(PulseRenderer, ClockRunsAtTheAudioRateAndStaysMonotonicAndContinuous) {
  // Its own server, so the moment the sound starts at the sink can be heard.
  PrivateServer server;
  Monitor monitor(server);
  ASSERT_TRUE(monitor.ok());
  Playback p(ToneOptions{}, server.address().c_str());
  std::atomic<bool> done{false};
  std::atomic<int> backwards{0}, jumps{0};
  std::thread poll([&] {
    REFERENCE_TIME lastClock = p.ClockTime(), lastWall = CSystemClock::Now();
    while (!done) {
      std::this_thread::sleep_for(1ms);
      REFERENCE_TIME c = p.ClockTime(), w = CSystemClock::Now();
      if (c < lastClock) ++backwards;
      // Smoothing changes the pace by a tenth at most; a jump is a fault.
      if (std::llabs((c - lastClock) - (w - lastWall)) > (w - lastWall) / 5 + 2 * kMs * kSlowdown)
        ++jumps;
      lastClock = c;
      lastWall = w;
    }
  });

  ASSERT_EQ(p.control->Run(), S_OK);
  // The sound starts a sink latency after Run (an idle null sink may hold back up to a couple of
  // seconds); the clock takes the difference back gently, at most a tenth of its pace, and from
  // then on runs at the audio's rate. The rate is measured from there.
  ASSERT_TRUE(monitor.Onset(0, 0.05f, 5s));
  std::this_thread::sleep_for(1500ms);
  REFERENCE_TIME c0 = p.ClockTime(), w0 = CSystemClock::Now();
  std::this_thread::sleep_for(3s);
  REFERENCE_TIME c1 = p.ClockTime(), w1 = CSystemClock::Now();
  // Under ThreadSanitizer the graph cannot feed the sink in real time, so the audio (and the
  // clock that follows it) falls behind; the rate means something only in the other builds.
  if (!tessaro::test::kThreadSanitizer) {
    EXPECT_NEAR(static_cast<double>(c1 - c0) / static_cast<double>(w1 - w0), 1.0, 0.005);
  }

  // Paused, it follows the system clock; then run, seek while running and while paused.
  ASSERT_EQ(p.control->Pause(), S_OK);
  c0 = p.ClockTime(), w0 = CSystemClock::Now();
  std::this_thread::sleep_for(300ms);
  c1 = p.ClockTime(), w1 = CSystemClock::Now();
  EXPECT_NEAR(static_cast<double>(c1 - c0) / static_cast<double>(w1 - w0), 1.0, 0.02);
  ASSERT_EQ(p.control->Run(), S_OK);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(p.Seek(10 * kUnitsPerSecond), S_OK);
  std::this_thread::sleep_for(400ms);
  ASSERT_EQ(p.control->Pause(), S_OK);
  ASSERT_EQ(p.Seek(2 * kUnitsPerSecond), S_OK);
  auto runAt = CSystemClock::Now();
  ASSERT_EQ(p.control->Run(), S_OK);
  std::this_thread::sleep_for(400ms);

  // The position follows the audio: as far past the last seek as the time it has run.
  int64_t position = 0;
  p.seeking->GetCurrentPosition(&position);
  EXPECT_NEAR(static_cast<double>(position - 2 * kUnitsPerSecond),
              static_cast<double>(CSystemClock::Now() - runAt), 100.0 * kMs);
  done = true;
  poll.join();
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(jumps, 0);
}

TEST(PulseRenderer, FlushStopsTheSoundAtOnce) {
  PrivateServer server;
  Monitor monitor(server);
  ASSERT_TRUE(monitor.ok());
  ToneOptions options;
  options.toneEnd = 5 * kUnitsPerSecond;  // silence after 5 s
  Playback p(options, server.address().c_str());
  auto heard = PlayAndListen(monitor, p);
  ASSERT_GT(Rms(heard), 0.1);
  // Another 300 ms of tone heard: the server's buffer is full of it.
  ASSERT_GT(Rms(monitor.Wait(monitor.Size(), kRate * 3 / 10)), 0.1);

  auto seekTime = Clock::now();
  ASSERT_EQ(p.Seek(20 * kUnitsPerSecond), S_OK);  // flushes; only silence follows
  // Whatever tone was still queued has reached the monitor once it has recorded 500 ms past the
  // flush.
  ASSERT_TRUE(WaitFor(
      [&] {
        size_t size = monitor.Size();
        return size > 0 && monitor.ArrivalOf(size - 1) >= seekTime + 500ms;
      },
      5s));
  // When the last loud 10 ms of the monitor arrived, relative to the flush.
  size_t end = monitor.Size(), lastLoud = 0;
  auto all = monitor.Samples(0, end);
  for (size_t i = 0; i < all.size(); ++i)
    if (std::fabs(all[i]) > 0.01f) lastLoud = i;
  auto lag =
      std::chrono::duration_cast<std::chrono::milliseconds>(monitor.ArrivalOf(lastLoud) - seekTime);
  // Without the flush about 120 ms of the queued tone would still reach the monitor.
  EXPECT_LT(lag.count(), 75 * kSlowdown);
}

TEST(PulseRenderer, CompletesWhenTheLastSampleHasBeenHeard) {
  ToneOptions options;
  options.duration = options.toneEnd = 600 * kMs;
  Playback p(options);
  ASSERT_EQ(p.control->StopWhenReady(), S_OK);
  auto start = Clock::now();
  ASSERT_EQ(p.control->Run(), S_OK);
  ASSERT_TRUE(p.WaitEvent(EC_COMPLETE, 5s));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // Written in a few milliseconds, heard over 600.
  EXPECT_GE(took.count(), 550);
  EXPECT_LT(took.count(), 1500 * kSlowdown);

  // The clock keeps the system's pace once the audio has ended.
  REFERENCE_TIME c0 = p.ClockTime(), w0 = CSystemClock::Now();
  std::this_thread::sleep_for(300ms);
  REFERENCE_TIME c1 = p.ClockTime(), w1 = CSystemClock::Now();
  EXPECT_NEAR(static_cast<double>(c1 - c0) / static_cast<double>(w1 - w0), 1.0, 0.02);
}

// Sets PULSE_SERVER for the life of the object.
class ServerOverride {
 public:
  explicit ServerOverride(const std::string& server) {
    if (const char* old = std::getenv("PULSE_SERVER")) old_ = old;
    setenv("PULSE_SERVER", server.c_str(), 1);
  }
  ~ServerOverride() {
    if (old_.empty())
      unsetenv("PULSE_SERVER");
    else
      setenv("PULSE_SERVER", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

TEST(PulseRenderer, CreationFailsCleanlyWithoutAServer) {
  auto dir = testing::TempDir();
  std::string missing = "unix:" + (dir / "none").string();
  // A socket that accepts connections but never answers: the connect time-out applies.
  std::string mute = (dir / "mute").string();
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", mute.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);

  for (const std::string& server : {missing, "unix:" + mute}) {
    SCOPED_TRACE(server);
    ComPtr<IBaseFilter> r;
    auto start = Clock::now();
    EXPECT_EQ(CreateAudioRenderer(server.c_str(), r.ReleaseAndGetAddressOf()),
              VFW_E_NO_AUDIO_HARDWARE);
    EXPECT_FALSE(r);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kConnectTimeoutMs) + 1s * kSlowdown);
  }
  {
    ServerOverride none(missing);  // the default server too
    ComPtr<IBaseFilter> r;
    EXPECT_EQ(CreateAudioRenderer(r.ReleaseAndGetAddressOf()), VFW_E_NO_AUDIO_HARDWARE);
  }
  close(listener);
  std::filesystem::remove_all(dir);
}

TEST(PulseRenderer, ServerKilledDuringPlaybackEndsTheAudioWithAnErrorAndNothingHangs) {
  PrivateServer server;
  ToneOptions options;
  options.duration = 30 * kUnitsPerSecond;
  Playback p(options, server.address().c_str());
  ASSERT_TRUE(p.renderer);
  ASSERT_EQ(p.control->Run(), S_OK);
  // Killed while it plays.
  ASSERT_TRUE(WaitFor(
      [&] {
        int64_t position = 0;
        return SUCCEEDED(p.seeking->GetCurrentPosition(&position)) && position >= 500 * kMs;
      },
      3s * kSlowdown));
  server.Kill();

  ASSERT_TRUE(p.WaitEvent(EC_ERRORABORT, 3s));
  // The only rendered stream has ended, so the graph reports completion too.
  EXPECT_TRUE(p.WaitEvent(EC_COMPLETE, 2s));
  // The clock goes on at the system's pace.
  REFERENCE_TIME c0 = p.ClockTime(), w0 = CSystemClock::Now();
  std::this_thread::sleep_for(300ms);
  REFERENCE_TIME c1 = p.ClockTime(), w1 = CSystemClock::Now();
  EXPECT_NEAR(static_cast<double>(c1 - c0) / static_cast<double>(w1 - w0), 1.0, 0.02);

  auto start = Clock::now();
  EXPECT_EQ(p.control->Stop(), S_OK);
  // Starting again without a server: the filter looks for it, fails, and the graph still runs.
  EXPECT_EQ(p.control->Run(), S_OK);
  EXPECT_TRUE(p.WaitEvent(EC_ERRORABORT, 3s));
  EXPECT_EQ(p.control->Stop(), S_OK);
  EXPECT_LT(Clock::now() - start, 3s * kSlowdown);
}

}  // namespace
}  // namespace tessaro::audio::test
