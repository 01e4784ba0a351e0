// Whole files through splitter → decoders → null renderers: every frame and every sample that a
// plain decode of the file gives arrives, from the first to the last, and the read-ahead keeps
// to its memory limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "support/fixtures.h"
#include "support/http_server.h"
#include "support/playback.h"
#include "support/wait.h"

namespace tessaro::filters {
namespace {

using namespace tessaro::dshow;
using namespace std::chrono_literals;
using testing::Fixture;
using testing::Playback;

std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// What ffprobe decodes: the first video stream's frames and the first audio stream's seconds.
struct Reference {
  int64_t frames = 0;
  double audioSeconds = 0;
};

// `trimmed`: without the encoder delay and padding that the container marks for removal.
Reference Probe(const std::filesystem::path& file, bool trimmed) {
  const std::string q =
      (trimmed ? "" : " -flags2 skip_manual") + std::string(" '") + file.string() + "'";
  Reference r;
  std::string frames = Shell(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0" +
      q);
  if (!frames.empty()) r.frames = std::stoll(frames);
  std::string rate = Shell(
      "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0" + q);
  if (!rate.empty()) {
    std::string samples = Shell(
        "ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0" + q);
    int64_t total = 0;
    size_t pos = 0;
    while (pos < samples.size()) {
      size_t end = samples.find('\n', pos);
      if (end == std::string::npos) end = samples.size();
      if (end > pos) total += std::stoll(samples.substr(pos, end - pos));
      pos = end + 1;
    }
    r.audioSeconds = static_cast<double>(total) / std::stoi(rate);
  }
  return r;
}

double AudioSeconds(testing::NullRenderer& out) {
  AM_MEDIA_TYPE mt = out.Type();
  const auto* wfx = mt.FormatAs<WAVEFORMATEX>();
  if (!wfx || !wfx->nBlockAlign || !wfx->nSamplesPerSec) return 0;
  return static_cast<double>(out.Bytes()) / wfx->nBlockAlign / wfx->nSamplesPerSec;
}

TEST(WholeFiles, EveryFrameAndSampleArrivesAndAgainAfterAStop) {
  // Transport streams whose first key frame is not at the start time, FLV without an index
  // (seeking back to the start must not lose the beginning), a join where time stamps restart.
  struct Case {
    const char* name;
    bool trimmed;
  } cases[] = {
      {"h264_aac.mkv", true},
      {"h264_aac_one_key.mkv", true},
      {"h264_aac.mp4", true},
      {"h264_gop5.ts", true},
      {"h264_gop25.ts", true},
      {"h264_one_key.ts", true},
      {"flv1_mp3.flv", true},
      {"flv1_mp3_6s.flv", true},
      {"vp8_vorbis.webm", true},
      {"tone.wav", true},
      {"ts_reset.ts", true},
      // The MP3 encoder's delay and padding are marked in packet side data, which the pins do
      // not carry: the decoder plays them (40 ms of silence).
      {"tone.mp3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = Fixture(c.name);
    const Reference want = Probe(file, c.trimmed);
    ASSERT_GT(want.frames + want.audioSeconds, 0) << "ffprobe gave nothing";
    Playback p(file);
    ASSERT_EQ(p.loadResult, S_OK);
    // The second run seeks back to the start after a stop, as a player does.
    for (const char* run : {"first run", "after a stop"}) {
      SCOPED_TRACE(run);
      p.videoOut->Clear();
      p.audioOut->Clear();
      REFERENCE_TIME zero = 0;
      ASSERT_EQ(p.graph.As<IMediaSeeking>()->SetPositions(&zero, AM_SEEKING_AbsolutePositioning,
                                                          nullptr, AM_SEEKING_NoPositioning),
                S_OK);
      ASSERT_TRUE(p.PlayToEnd());
      p.graph.As<IMediaControl>()->Stop();
      EXPECT_EQ(p.videoOut->Count(), want.frames);
      EXPECT_TRUE(p.videoOut->Monotonic());
      EXPECT_NEAR(AudioSeconds(*p.audioOut), want.audioSeconds, 0.025);
      EXPECT_TRUE(p.audioOut->Monotonic());
    }
  }
}

TEST(WholeFiles, TimeStampsBeyondTheUnitsRangePlayWhole) {
  // Every time saturates to the same value, so order is lost; what counts is that nothing
  // overflows (the sanitizer build) and nothing is dropped.
  const auto file = Fixture("huge_times.mkv");
  Playback p(file);
  ASSERT_EQ(p.loadResult, S_OK);
  ASSERT_TRUE(p.PlayToEnd());
  EXPECT_EQ(p.videoOut->Count(), Probe(file, true).frames);
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(WholeFiles, ReadAheadKeepsToTheMemoryLimitWhenAStreamEnds) {
  // The audio ends after 2 s; the video goes on at a high bitrate for a minute. Played in real
  // time, the reading must wait for the video to drain instead of reading the file into memory.
  const auto file = Fixture("short_audio_60s.mkv");
  const auto fileBytes = std::filesystem::file_size(file);
  Playback p(file, {}, "", /*timed=*/true);
  ASSERT_EQ(p.loadResult, S_OK);
  constexpr int32_t kLimitMB = 1;
  ASSERT_EQ(p.splitter.As<ILAVFSettings>()->SetMaxQueueMemSize(kLimitMB), S_OK);
  ASSERT_EQ(p.graph.As<IMediaControl>()->Run(), S_OK);
  std::this_thread::sleep_for(1s);
  const size_t before = ResidentBytes();
  std::this_thread::sleep_for(4s);  // the audio has run out
  const size_t grown = ResidentBytes() - std::min(before, ResidentBytes());
  p.graph.As<IMediaControl>()->Stop();
  // It did play meanwhile (much slower in the sanitizer builds).
  EXPECT_GT(p.videoOut->Count(), 50 / tessaro::test::kSanitizerSlowdown);
  // Reading the file in would grow by its size; the queues and decoding need a few MB.
  ASSERT_GT(fileBytes, size_t{30} << 20);
#if defined(TESSARO_TEST_ASAN)
  // Freed frames stay resident in the sanitizer's quarantine; the queue tests bound the bytes.
  (void)grown;
#else
  EXPECT_LT(grown, size_t{12} << 20) << "file " << fileBytes << " bytes";
#endif
}

TEST(WholeFiles, NetworkAddressesPlayWhole) {
  const char* names[] = {"three_audio_subs.mkv", "h264_aac_8s.mkv"};
  for (bool ranges : {true, false}) {
    SCOPED_TRACE(ranges ? "seekable server" : "server without byte ranges");
    testing::HttpFileServer server(Fixture(names[0]).parent_path(), ranges);
    ASSERT_TRUE(server.Running());
    for (const char* name : names) {
      SCOPED_TRACE(name);
      const Reference want = Probe(Fixture(name), true);
      Playback p(server.Url(name));
      ASSERT_EQ(p.loadResult, S_OK);
      ASSERT_TRUE(p.PlayToEnd());
      EXPECT_EQ(p.videoOut->Count(), want.frames);
      EXPECT_NEAR(AudioSeconds(*p.audioOut), want.audioSeconds, 0.025);
    }
  }
}

// The error the graph reports, or S_OK when it completes.
HRESULT PlayOutcome(Playback& p) {
  auto control = p.graph.As<IMediaControl>();
  if (FAILED(control->Run())) return E_FAIL;
  auto events = p.graph.As<IMediaEvent>();
  int32_t code = 0;
  intptr_t a = 0, b = 0;
  while (events->GetEvent(&code, &a, &b, 20'000 * testing::kGuardScale) == S_OK) {
    if (code == EC_COMPLETE) return S_OK;
    if (code == EC_ERRORABORT)
      return FAILED(static_cast<HRESULT>(a)) ? static_cast<HRESULT>(a) : E_FAIL;
  }
  return VFW_E_TIMEOUT;
}

TEST(WholeFiles, DeadNetworkAddressesFailWithAnError) {
  const auto file = Fixture("h264_aac_8s.mkv");
  {
    SCOPED_TRACE("nothing listens");
    std::string url;
    {
      testing::HttpFileServer gone(file.parent_path());
      url = gone.Url(file.filename().string());
    }
    Playback p(url);
    EXPECT_TRUE(FAILED(p.loadResult));
  }
  {
    SCOPED_TRACE("the connection drops halfway");
    testing::HttpFileServer server(file.parent_path());
    server.CutAfter(std::filesystem::file_size(file) / 2);
    Playback p(server.Url(file.filename().string()));
    ASSERT_EQ(p.loadResult, S_OK);
    EXPECT_TRUE(FAILED(PlayOutcome(p)));
    EXPECT_LT(p.videoOut->Count(), 200);
  }
}

}  // namespace
}  // namespace tessaro::filters
