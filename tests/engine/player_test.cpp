// The player through real graphs: the filter modules from Filters/, fixtures made with the
// ffmpeg CLI, the PulseAudio null sink and OpenGL under Xvfb.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/ds_player.h"
#include "engine/event_pump.h"
#include "engine/filter_names.h"
#include "engine/player_test_access.h"
#include "platform/dshow/graph.h"
#include "support/fixtures.h"
#include "support/pulse_server.h"
#include "support/wait.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using testing::Fixture;
using testing::ProbedVideoFrames;
using Access = TPlayerTestAccess;

struct Msg {
  uint32_t msg;
  intptr_t w, l;
  friend bool operator==(const Msg&, const Msg&) = default;
};

// Stands in for the main window: records what the player posts.
class Owner final : public QObject {
 public:
  std::vector<Msg> got;
  bool event(QEvent* e) override {
    if (e->type() != TMessageEvent::EventType()) return QObject::event(e);
    auto* m = static_cast<TMessageEvent*>(e);
    got.push_back({m->Msg, m->WParam, m->LParam});
    return true;
  }
  // Delivers what is queued (graph events included) until `done` holds, for up to `ms` (longer
  // under a sanitizer).
  template <class Pred>
  bool PumpUntil(Pred done, int ms = 10'000) {
    return test::PumpUntil(done, test::WallClockLimit(std::chrono::milliseconds(ms)));
  }
  // Delivers what arrives within `ms`: for checking that nothing (more) is posted.
  void Pump(int ms = 100) { test::PumpFor(std::chrono::milliseconds(ms)); }
  size_t Count(uint32_t msg, intptr_t w) const {
    return std::count(got.begin(), got.end(), Msg{msg, w, 0});
  }
};

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { tv_.resize(320, 240); }
  // The renderer makes the window's surface, so the window is shown only afterwards.
  std::unique_ptr<TDSPlayer> MakePlayer(const std::string& filters = TESSARO_FILTERS_DIR) {
    auto p = std::make_unique<TDSPlayer>(&owner_, &tv_, filters, &tv_);
    tv_.show();
    return p;
  }
  Owner owner_;
  QWindow tv_;
};

TEST(PlayerState, OneByteSetOfStates) {
  TPlayerState s{psOpened, psPaused};
  EXPECT_EQ(s.Bits(), 0b101);
  EXPECT_TRUE(s.Has(psOpened));
  EXPECT_FALSE(s.Has(psPlayed));
  s.Exclude(psOpened);
  s.Include(psPlayed);
  EXPECT_EQ(s, (TPlayerState{psPlayed, psPaused}));
}

bool InGraph(TDSPlayer& p, const char* name) {
  com::ComPtr<dshow::IBaseFilter> f;
  auto* graph = Access::Graph(p);
  return graph && com::SUCCEEDED(graph->FindFilterByName(name, f.ReleaseAndGetAddressOf()));
}

TEST_F(PlayerTest, OpenPostsOpenedThenPlayingAndPlays) {
  auto p = MakePlayer();
  ASSERT_EQ(p->ErrorMessage, "");
  ASSERT_TRUE(p->OpenFile(Fixture("h264_aac.mkv")));
  EXPECT_EQ(p->State(), (TPlayerState{psOpened, psPlayed}));
  EXPECT_FALSE(p->NOVIDEO);
  EXPECT_FALSE(p->NOAUDIO);
  EXPECT_NEAR(p->Lengths, 2000, 50);
  ASSERT_TRUE(owner_.PumpUntil([&] { return owner_.got.size() >= 2; }));
  EXPECT_EQ(owner_.got[0], (Msg{WM_PLAYER_OPENED, 320, 240}));
  EXPECT_EQ(owner_.got[1], (Msg{WM_PLAYER_STATE, kStatePlaying, 0}));
  for (const char* name : {kSplitterFilterName, kVideoDecoderFilterName, kAudioDecoderFilterName,
                           kDspFilterName, kVideoRendererFilterName})
    EXPECT_TRUE(InGraph(*p, name)) << name;

  // Plays to the end: the end of stream is reported exactly once.
  owner_.got.clear();
  p->Play();
  ASSERT_TRUE(owner_.PumpUntil([&] { return owner_.Count(WM_PLAYER_STATE, kStateEnded) > 0; }));
  owner_.Pump(300);
  EXPECT_EQ(owner_.Count(WM_PLAYER_STATE, kStateEnded), 1u);
  EXPECT_EQ(p->State(), (TPlayerState{psOpened}));
  EXPECT_GT(Access::Renderer(*p)->FramesDrawn(), 30);
  // The frames reached the screen: the black picture of the cueing stop did not leave the
  // presenter expecting 1920 x 1080 pictures.
  EXPECT_GT(Access::Renderer(*p)->Presenter().GetStats().presented, 10u);
}

TEST_F(PlayerTest, AudioOnlyAndVideoOnlyFiles) {
  auto p = MakePlayer();
  ASSERT_TRUE(p->OpenFile(Fixture("tone.flac")));
  EXPECT_TRUE(p->NOVIDEO);
  EXPECT_FALSE(InGraph(*p, kVideoRendererFilterName));
  ASSERT_TRUE(owner_.PumpUntil([&] { return !owner_.got.empty(); }));
  EXPECT_EQ(owner_.got[0], (Msg{WM_PLAYER_OPENED, 1920, 1080}));

  ASSERT_TRUE(p->OpenFile(Fixture("video_only.mkv")));
  EXPECT_FALSE(p->NOVIDEO);
  EXPECT_TRUE(p->NOAUDIO);
  EXPECT_TRUE(InGraph(*p, kVideoRendererFilterName));  // the same renderer serves the next graph
  EXPECT_TRUE(InGraph(*p, kDspFilterName));            // present, unconnected
  EXPECT_EQ(Access::ModuleLoads(*p), 2);               // splitter and video decoder, loaded once
}

TEST_F(PlayerTest, FailedOpensPostNothing) {
  auto p = MakePlayer();
  EXPECT_FALSE(p->OpenFile(Fixture("text.mkv")));
  EXPECT_EQ(p->ErrorMessage, "Неизвестный формат файла");
  EXPECT_TRUE(p->State().Empty());
  owner_.Pump();
  EXPECT_TRUE(owner_.got.empty());

  // A filter folder without the splitter module.
  fs::path dir = fs::temp_directory_path() / ("tessaro-filters-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(fs::path(TESSARO_FILTERS_DIR) / kAudioDecoderModule, dir / kAudioDecoderModule,
                fs::copy_options::overwrite_existing);
  auto q = MakePlayer(dir.string() + "/");
  ASSERT_EQ(q->ErrorMessage, "");
  EXPECT_FALSE(q->OpenFile(Fixture("h264_aac.mkv")));
  EXPECT_EQ(q->ErrorMessage,
            "Could not create the haali check if  splitter is installed and registered.");
  // And one without the audio decoder: the player cannot work at all. (A module once loaded
  // stays loaded under its path, so this needs a folder that never held one.)
  fs::path empty = dir / "empty";
  fs::create_directories(empty);
  auto r = MakePlayer(empty.string() + "/");
  EXPECT_EQ(r->ErrorMessage,
            "Tessaro не может найти файлы, необходимые для работы\r\n"
            "Переустановите программу, скачав с официального сайта");
  fs::remove_all(dir);
  owner_.Pump();
  EXPECT_TRUE(owner_.got.empty());
}

// A WAV whose only stream has 65 channels, more than any decoder here takes. Written by hand:
// the ffmpeg CLI has no layout that wide.
fs::path WideWav() {
  const fs::path path =
      fs::temp_directory_path() / ("tessaro-wide-" + std::to_string(::getpid()) + ".wav");
  const uint16_t channels = 65, bits = 16, block = channels * bits / 8;
  const uint32_t rate = 8000, dataSize = rate * block;  // one second of silence
  std::ofstream f(path, std::ios::binary);
  auto put = [&](auto v) { f.write(reinterpret_cast<const char*>(&v), sizeof v); };
  f << "RIFF";
  put(uint32_t{4 + 8 + 16 + 8 + dataSize});
  f << "WAVEfmt ";
  put(uint32_t{16});
  put(uint16_t{1});  // PCM
  put(channels);
  put(rate);
  put(uint32_t{rate * block});
  put(block);
  put(bits);
  f << "data";
  put(dataSize);
  f << std::string(dataSize, '\0');
  return path;
}

TEST_F(PlayerTest, FileWithNoDecodableStreamFailsAtOnce) {
  auto p = MakePlayer();
  const fs::path wav = WideWav();
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(p->OpenFile(wav.string()));
  EXPECT_LT(t.elapsed(), test::WallClockLimit(std::chrono::milliseconds(1000)).count());
  EXPECT_EQ(p->ErrorMessage, "Ни один поток файла не может быть декодирован");
  EXPECT_TRUE(p->State().Empty());
  owner_.Pump();
  EXPECT_TRUE(owner_.got.empty());
  fs::remove(wav);
  // The player is not left stuck: the next file opens.
  EXPECT_TRUE(p->OpenFile(Fixture("tone.flac")));
}

// A TS whose picture grows from 320x240 to 1280x720 mid-stream: its renderers take the longest
// possible time to cue.
fs::path GrowingTs() {
  const std::string base =
      (fs::temp_directory_path() / ("tessaro-grow-" + std::to_string(::getpid()))).string();
  auto part = [&](const char* size, const std::string& out) {
    return std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" +
                        std::string(size) +
                        ":rate=25:duration=1 -f lavfi -i sine=duration=1 -c:v libx264 "
                        "-pix_fmt yuv420p -c:a mp2 -f mpegts '" + out + "'")
                           .c_str()) == 0;
  };
  const bool made =
      part("320x240", base + "-a.ts") && part("1280x720", base + "-b.ts") &&
      std::system(("ffmpeg -nostdin -v error -y -i 'concat:" + base + "-a.ts|" + base +
                   "-b.ts' -c copy -f mpegts '" + base + ".ts'")
                      .c_str()) == 0;
  fs::remove(base + "-a.ts");
  fs::remove(base + "-b.ts");
  if (!made) ADD_FAILURE() << "ffmpeg could not make the growing TS";
  return base + ".ts";
}

TEST_F(PlayerTest, SlowCueLeavesTheEventLoopFreeAndIsReportedLater) {
  auto p = MakePlayer();
  const fs::path ts = GrowingTs();
  ASSERT_TRUE(p->OpenFile(Fixture("tone.flac")));  // the filter modules are loaded by now
  ASSERT_TRUE(owner_.PumpUntil([&] { return owner_.got.size() >= 2; }));
  owner_.got.clear();

  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(p->OpenFile(ts.string()));
  EXPECT_LT(t.elapsed(), test::WallClockLimit(std::chrono::milliseconds(100)).count());
  EXPECT_EQ(p->State(), (TPlayerState{psOpened, psPlayed}));
  const std::vector<Msg> reported{{WM_PLAYER_OPENED, p->RealVideoSize.cx, p->RealVideoSize.cy},
                                  {WM_PLAYER_STATE, kStatePlaying, 0}};
  ASSERT_TRUE(owner_.PumpUntil([&] { return owner_.got.size() >= 2; }, 12'000));
  EXPECT_EQ(owner_.got, reported);

  // Play while the cue still runs ends the open first: it is reported once, before playing.
  owner_.got.clear();
  ASSERT_TRUE(p->OpenFile(ts.string()));
  p->Play();
  owner_.Pump(300);
  std::vector<Msg> played = reported;
  played.push_back({WM_PLAYER_STATE, kStatePlaying, 0});
  EXPECT_EQ(owner_.got, played);
  p->CloseFile();
  fs::remove(ts);
}

TEST_F(PlayerTest, VolumeLawAndMute) {
  auto p = MakePlayer();
  if (!Access::AudioRendererFilter(*p)) GTEST_SKIP() << "no sound server";
  struct Case {
    int32_t volume, db;
  } cases[] = {{100, 0},    {90, -229},  {75, -625}, {50, -1505},
               {25, -3010}, {10, -5000}, {2, -8495}, {1, -10000}};
  auto audio =
      com::ComPtr<dshow::IBaseFilter>(Access::AudioRendererFilter(*p)).As<dshow::IBasicAudio>();
  for (const auto& c : cases) {
    EXPECT_EQ(VolumeToHundredthsDb(c.volume), c.db) << c.volume;
    p->SetVolume(c.volume);
    int32_t v = 1;
    audio->get_Volume(&v);
    EXPECT_EQ(v, c.db) << c.volume;
  }
  owner_.Pump();
  owner_.got.clear();
  p->SetVolume(150);
  EXPECT_EQ(p->Volume(), 100);
  p->SetVolume(100);  // unchanged: nothing posted
  p->SetVolume(60);
  p->SetMute(true);
  p->SetMute(true);  // the first saved volume stays
  EXPECT_TRUE(p->Mute());
  p->SetMute(false);
  p->SetMute(false);
  std::vector<Msg> expected{{WM_PLAYER_VOLUME, 100, 0},
                            {WM_PLAYER_VOLUME, 60, 0},
                            {WM_PLAYER_VOLUME, 1, 0},
                            {WM_PLAYER_VOLUME, 60, 0}};
  owner_.PumpUntil([&] { return owner_.got.size() >= expected.size(); });
  EXPECT_EQ(owner_.got, expected);
}

TEST_F(PlayerTest, PositionsAndTransport) {
  auto p = MakePlayer();
  // Without a file: SetPosition still reports, Play and Stop change nothing.
  p->SetPosition(-5);
  p->Play();
  p->Stop();
  owner_.PumpUntil([&] { return !owner_.got.empty(); });
  EXPECT_EQ(owner_.got, (std::vector<Msg>{{WM_PLAYER_STATE, kStatePositionSet, 0}}));
  EXPECT_TRUE(p->State().Empty());

  ASSERT_TRUE(p->OpenFile(Fixture("h264_aac.mkv")));
  // A slow machine (ThreadSanitizer under load) may finish the open after OpenFile returns: the
  // messages of the open are awaited before those of the transport are recorded.
  ASSERT_TRUE(owner_.PumpUntil([&] {
    return std::any_of(owner_.got.begin(), owner_.got.end(),
                       [](const Msg& m) { return m.msg == WM_PLAYER_OPENED; });
  }));
  owner_.Pump();
  owner_.got.clear();
  p->PlayPause();  // right after an open: pauses
  EXPECT_TRUE(p->State().Has(psPaused));
  p->SetPosition(p->Lengths + 1);
  EXPECT_GE(p->GetPosition(), 1000);  // the key frame before the end
  p->SetPosition(-5);
  EXPECT_LT(p->GetPosition(), 100);
  p->Stop();
  EXPECT_EQ(p->State(), (TPlayerState{psOpened}));
  std::vector<Msg> expected{{WM_PLAYER_STATE, kStatePaused, 0},
                            {WM_PLAYER_STATE, kStatePositionSet, 0},
                            {WM_PLAYER_STATE, kStatePositionSet, 0},
                            {WM_PLAYER_STATE, kStatePositionSet, 0},
                            {WM_PLAYER_STATE, kStateStopped, 0}};
  owner_.PumpUntil([&] { return owner_.got.size() >= expected.size(); });
  EXPECT_EQ(owner_.got, expected);
  EXPECT_NEAR(p->PosToTime(90'000) * kMsPerDay, 90'000, 1e-6);
}

// A short clip whose video starts after its sound and has a single key frame: the open reads it
// all while cueing, and Play starts it again from the start. Every frame reaches the renderer,
// the position follows the wall clock, and the end comes when the clip's time has passed.
TEST_F(PlayerTest, ShortClipWithOneKeyFramePlaysWholeAfterTheOpen) {
  const fs::path file = Fixture("h264_aac_one_key.mkv");
  const int64_t frames = ProbedVideoFrames(file);
  ASSERT_GT(frames, 50) << "ffprobe gave no frame count";
  auto p = MakePlayer();
  ASSERT_TRUE(p->OpenFile(file));
  ASSERT_TRUE(owner_.PumpUntil([&] { return owner_.Count(WM_PLAYER_STATE, kStatePlaying) > 0; }));
  video::TVideoRenderer* r = Access::Renderer(*p);
  const int64_t droppedBefore = r->FramesDropped();
  const int64_t handedBefore = r->FramesDrawn() + droppedBefore;
  owner_.got.clear();

  auto positionMs = [&] { return p->PosToTime(p->GetPosition()) * kMsPerDay; };
  struct Reading {
    double wallMs, positionMs;
  };
  std::vector<Reading> readings;
  QElapsedTimer wall;
  wall.start();
  p->Play();
  ASSERT_TRUE(owner_.PumpUntil(
      [&] {
        if (owner_.Count(WM_PLAYER_STATE, kStateEnded) > 0) return true;
        if (readings.empty() || wall.elapsed() - readings.back().wallMs >= 200)
          readings.push_back({static_cast<double>(wall.elapsed()), positionMs()});
        return false;
      },
      20'000));
  const double endedMs = static_cast<double>(wall.elapsed());

  EXPECT_EQ(r->FramesDrawn() + r->FramesDropped() - handedBefore, frames);
  if (test::kSanitizerSlowdown == 1) {
    EXPECT_LE(r->FramesDropped() - droppedBefore, 2);
  }
  // The end comes after the clip's length of real time (25 frames a second), not at once.
  EXPECT_GE(endedMs, static_cast<double>(frames) * 1000.0 / 25.0 - 300.0);
  // Between the first and the last reading the position moved as far as the wall clock did,
  // give or take the tenth by which the audio clock may slew towards the sound device.
  ASSERT_GE(readings.size(), 5u);
  const Reading& first = readings[1];  // past the start, when the sound device has begun
  const Reading& last = readings.back();
  const double wallSpan = last.wallMs - first.wallMs;
  EXPECT_NEAR(last.positionMs - first.positionMs, wallSpan, 0.1 * wallSpan + test::LimitMs(50));
}

TEST_F(PlayerTest, EqualizerBandsAndBooster) {
  auto p = MakePlayer();
  p->SetEQBand(9, 150);
  EXPECT_EQ(p->getEQBand(9), 150);
  p->SetEQBand(0, 0);
  EXPECT_EQ(p->getEQBand(0), 0);
  EXPECT_EQ(p->getEQBand(1), 100);
  EXPECT_EQ(p->getEQBand(10), 0);  // no such band
  EXPECT_FALSE(p->EQEnable());
  p->SetEQEnable(true);
  EXPECT_TRUE(p->EQEnable());
  EXPECT_FALSE(p->AMPEnable());
  p->SetAMPEnable(true);
  EXPECT_TRUE(p->AMPEnable());
  EXPECT_EQ(p->AMPMAX(), 22000u);
}

TEST_F(PlayerTest, SelectStreamSwitchesAudioAndKeepsThePicture) {
  auto p = MakePlayer();
  ASSERT_TRUE(p->OpenFile(Fixture("langs.mkv")));
  ASSERT_EQ(p->StreamsCount, 5);
  EXPECT_TRUE(p->Streams[0].active);
  EXPECT_TRUE(p->Streams[1].active);  // the first audio entry, whatever the splitter plays
  EXPECT_FALSE(p->Streams[2].active);
  EXPECT_FALSE(p->Streams[3].active);  // subtitles never
  EXPECT_NE(p->Streams[2].name.find("Русский"), std::string::npos);
  p->Play();
  ASSERT_TRUE(owner_.PumpUntil([&] { return Access::Renderer(*p)->FramesDrawn() > 0; }));
  p->SelectStream(1);
  EXPECT_FALSE(Access::Renderer(*p)->InStreamSwitch());
  ASSERT_TRUE(owner_.PumpUntil([&] { return owner_.Count(WM_PLAYER_STATE, kStateEnded) > 0; }));

  // A file with fewer streams keeps no mark from the one before.
  ASSERT_TRUE(p->OpenFile(Fixture("video_only.mkv")));
  EXPECT_EQ(p->StreamsCount, 1);
  EXPECT_FALSE(p->Streams[1].active);
}

// Through the real decoders, the DSP filter and the sound server: raising the equalizer's upper
// bands makes an 8 kHz tone louder at the sink and leaves a 500 Hz tone as it was.
TEST_F(PlayerTest, RaisedEqualizerBandsAreLouderAtTheSink) {
  testing::PrivateServer server;
  testing::Monitor monitor(server);
  ASSERT_TRUE(monitor.ok());
  std::unique_ptr<TDSPlayer> p;
  {
    testing::UsingServer use(server);
    p = MakePlayer();
  }
  ASSERT_TRUE(Access::AudioRendererFilter(*p));
  for (uint16_t band : {7, 8, 9}) p->SetEQBand(band, 150);  // +50 units: about x3
  ASSERT_TRUE(p->OpenFile(Fixture("two_tones.flac")));
  p->Play();
  auto onset = monitor.Onset(0, 0.05f, std::chrono::seconds(5));
  ASSERT_TRUE(onset);
  const size_t window = testing::kMonitorRate / 2;
  auto flat = monitor.Wait(*onset + testing::kMonitorRate / 5, window);
  p->SetEQEnable(true);
  // After 600 ms of sound the change and the equalizer's delay have passed.
  auto raised = monitor.Wait(monitor.Size() + testing::kMonitorRate * 6 / 10, window);
  p->Stop();
  ASSERT_EQ(flat.size(), window);
  ASSERT_EQ(raised.size(), window);
  // Medians over 50 ms blocks, so a brief dropout at the sink does not decide the result.
  auto median = [](const std::vector<float>& x, double hz) {
    const size_t block = testing::kMonitorRate / 20;
    std::vector<double> a;
    for (size_t b = 0; b + block <= x.size(); b += block)
      a.push_back(testing::Amplitude(
          {x.begin() + static_cast<ptrdiff_t>(b), x.begin() + static_cast<ptrdiff_t>(b + block)},
          hz));
    std::nth_element(a.begin(), a.begin() + static_cast<ptrdiff_t>(a.size() / 2), a.end());
    return a[a.size() / 2];
  };
  const double high = median(raised, 8000) / median(flat, 8000);
  const double low = median(raised, 500) / median(flat, 500);
  EXPECT_GT(high, 2.0) << "8 kHz gained only " << 20 * std::log10(high) << " dB";
  EXPECT_NEAR(low, 1.0, 0.15);
}

#ifdef TESSARO_DEMO_CLIP
// The demo clip flashes white and beeps at the start of every second. The audio renderer's clock
// is the graph's clock, so a beep at stream time n s is heard when the clock reads the run start
// plus n s; a flash is in step when it is presented at that same clock time.
TEST_F(PlayerTest, FlashesArePresentedInStepWithTheBeeps) {
  tv_.resize(320, 180);  // keep the software rasteriser's work small
  auto p = MakePlayer();
  if (!Access::AudioRendererFilter(*p)) GTEST_SKIP() << "no sound server";
  struct Flash {
    dshow::REFERENCE_TIME stamp, presented;
  };
  std::mutex m;
  std::vector<Flash> flashes;
  bool inFlash = false;
  video::TVideoRenderer* r = Access::Renderer(*p);
  r->SetFrameObserver([&](const uint8_t* data, int32_t size, dshow::REFERENCE_TIME start) {
    // The middle luma row of the NV12 picture (1280 x 720): white is near 235.
    const int w = 1280, h = 720;
    if (size < w * h) return;
    int64_t sum = 0;
    for (int x = 0; x < w; ++x) sum += data[static_cast<size_t>(h / 2) * w + x];
    const bool white = sum / w > 200;
    dshow::REFERENCE_TIME now = 0;
    if (auto clock = r->Clock()) clock->GetTime(&now);
    std::lock_guard lock(m);
    if (white && !inFlash && r->State() == dshow::State_Running)
      flashes.push_back({start, now - r->StartTime()});
    inFlash = white;
  });
  ASSERT_TRUE(p->OpenFile(TESSARO_DEMO_CLIP));
  owner_.Pump(100);
  p->Play();
  owner_.Pump(500);
  const int64_t drawnBefore = r->FramesDrawn();
  QElapsedTimer t;
  t.start();
  owner_.Pump(10'000);
  const double seconds = t.nsecsElapsed() / 1e9;
  const double fps = (r->FramesDrawn() - drawnBefore) / seconds;
  p->Stop();
  r->SetFrameObserver(nullptr);

  std::lock_guard lock(m);
  ASSERT_GE(flashes.size(), 9u);
  // Stream times count from the file's first time stamp (the audio encoder's delay puts it a
  // little before 0), so every flash sits at the same offset into its second, as every beep.
  const auto phase = flashes.front().stamp % dshow::kUnitsPerSecond;
  for (const Flash& f : flashes) {
    // One flash per second of the clip, presented within 40 ms of its time on the audio clock.
    EXPECT_NEAR(f.stamp % dshow::kUnitsPerSecond, phase, dshow::kUnitsPerMs) << f.stamp;
    EXPECT_LE(std::llabs(f.presented - f.stamp), 40 * test::kSanitizerSlowdown * dshow::kUnitsPerMs)
        << "flash at " << f.stamp / 1e7 << " s presented at " << f.presented / 1e7 << " s";
  }
  // Real-time decoding and drawing of this clip is a release-build figure: under a sanitizer
  // the machine manages a fraction of it, and only the timing above is checked.
  if (test::kSanitizerSlowdown == 1) {
    EXPECT_NEAR(fps, 25.0, 0.5);
  }
}
#endif

}  // namespace
}  // namespace tessaro
