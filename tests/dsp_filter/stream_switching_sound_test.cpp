// A host that switches the DSP filter's stream switching on: the two audio tracks of a file,
// each from a splitter and decoder of the player's own modules, into two input pins; the sound
// heard at the PulseAudio null sink is the chosen track's tone, before and after a switch.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "dsp/dsp_filter.h"
#include "engine/qt_locale_names.h"
#include "filters/audio_renderer/pulse_renderer.h"
#include "support/fixtures.h"
#include "support/playback.h"
#include "support/pulse_server.h"
#include "support/wait.h"

namespace tessaro::dsp {
namespace {

using namespace std::chrono_literals;
using namespace tessaro::dshow;
using testing::Load;
using testing::Pin;

constexpr double kRussianTone = 500, kEnglishTone = 3000;

ComPtr<IPin> PinAt(IBaseFilter* f, int index) {
  std::vector<ComPtr<IPin>> pins;
  f->EnumPins(&pins);
  return index < static_cast<int>(pins.size()) ? pins[static_cast<size_t>(index)] : nullptr;
}

TEST(DspStreamSwitchingSound, HostListsNamesAndSwitchesTheTracksOfAFile) {
  const auto file = testing::Fixture("two_languages.mkv");
  testing::PrivateServer server;
  testing::Monitor monitor(server);
  ASSERT_TRUE(monitor.ok());

  auto graph = CreateFilterGraph();
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(audio::CreateAudioRenderer(server.address().c_str(), renderer.ReleaseAndGetAddressOf()),
            S_OK);
  auto dsp = MakeCom<TDCDSPFilter>();
  dsp->SetLocaleNames(std::make_shared<engine::QtLocaleNames>());
  dsp->set_EnableStreamSwitching(kComTrue);
  // One splitter per track: the splitter plays one audio track at a time.
  ComPtr<IBaseFilter> splitters[2], decoders[2];
  const char* languages[2] = {"rus", "eng"};
  for (int i = 0; i < 2; ++i) {
    splitters[i] = Load("LAVSplitter.so", filters::CLSID_LAVSplitter);
    decoders[i] = Load("LAVAudio.so", filters::CLSID_LAVAudio);
    ASSERT_TRUE(splitters[i] && decoders[i]);
    graph->AddFilter(splitters[i].Get(), "LAV source " + std::to_string(i));
    splitters[i].As<filters::ILAVFSettings>()->SetPreferredLanguages(languages[i]);
    ASSERT_EQ(splitters[i].As<IFileSourceFilter>()->Load(file.string(), nullptr), S_OK);
    graph->AddFilter(decoders[i].Get(), "LAV Audio decoder " + std::to_string(i));
  }
  graph->AddFilter(dsp.Get(), "DSP");
  graph->AddFilter(renderer.Get(), "Audio out");
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(
        graph->Connect(Pin(splitters[i].Get(), "Audio").Get(), Pin(decoders[i].Get(), "In").Get()),
        S_OK);
    // Input pins: 0, then 2 (pin 1 is the output).
    ASSERT_EQ(
        graph->Connect(Pin(decoders[i].Get(), "Out").Get(), PinAt(dsp.Get(), i == 0 ? 0 : 2).Get()),
        S_OK);
  }
  ASSERT_EQ(graph->Connect(PinAt(dsp.Get(), 1).Get(),
                           Pin(renderer.Get(), audio::kAudioInputPinName).Get()),
            S_OK);

  auto select = dsp.As<IAMStreamSelect>();
  ASSERT_TRUE(select);
  uint32_t count = 0;
  select->Count(&count);
  EXPECT_EQ(count, 2u);
  // The names come from the splitter's own description of the file's audio tracks.
  std::string names[2];
  uint32_t flags[2] = {};
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(select->Info(i, nullptr, &flags[i], nullptr, nullptr, &names[i], nullptr, nullptr),
              S_OK);
  EXPECT_NE(names[0].find("[rus]"), std::string::npos) << names[0];
  EXPECT_NE(names[1].find("[eng]"), std::string::npos) << names[1];
  EXPECT_EQ(flags[0], 3u);
  EXPECT_EQ(flags[1], 0u);

  // The most recent quarter second at the sink is the tone of `hz`, not the other one.
  auto hearing = [&](double hz, double other) {
    const size_t n = testing::kMonitorRate / 4, size = monitor.Size();
    if (size < n) return false;
    const auto recent = monitor.Samples(size - n, n);
    const double a = testing::Amplitude(recent, hz), b = testing::Amplitude(recent, other);
    return a > 0.02 && a > 10 * b;
  };

  auto control = graph.As<IMediaControl>();
  auto seeking = graph.As<IMediaSeeking>();
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(
      test::WaitFor([&] { return hearing(kRussianTone, kEnglishTone); }, test::WallClockLimit(5s)));
  ASSERT_TRUE(test::WaitFor(
      [&] {
        int64_t pos = 0;
        seeking->GetCurrentPosition(&pos);
        return pos >= 3 * kUnitsPerSecond;
      },
      test::WallClockLimit(8s)));

  int64_t before = 0, after = 0;
  seeking->GetCurrentPosition(&before);
  ASSERT_EQ(select->Enable(1, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  seeking->GetCurrentPosition(&after);
  EXPECT_NEAR(static_cast<double>(after), static_cast<double>(before),
              static_cast<double>(150 * kUnitsPerMs));
  ASSERT_TRUE(
      test::WaitFor([&] { return hearing(kEnglishTone, kRussianTone); }, test::WallClockLimit(5s)));
  // Playback went on from where it was, not from the start.
  int64_t now = 0;
  seeking->GetCurrentPosition(&now);
  EXPECT_GE(now, before);
  select->Info(0, nullptr, &flags[0], nullptr, nullptr, nullptr, nullptr, nullptr);
  select->Info(1, nullptr, &flags[1], nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(flags[0], 0u);
  EXPECT_EQ(flags[1], 3u);
  control->Stop();
}

}  // namespace
}  // namespace tessaro::dsp
