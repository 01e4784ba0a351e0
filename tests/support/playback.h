// The splitter and decoder modules loaded from Filters/ as the player loads them, built into
// an untimed graph with null renderers: for the filter tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "filters/lav_settings.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/load_filter.h"
#include "support/null_renderers.h"
#include "support/wait.h"

namespace tessaro::testing {

// Sanitizer builds run several times slower; only their guards wait longer.
#if defined(TESSARO_TEST_ASAN) || defined(TESSARO_TEST_TSAN)
constexpr int kGuardScale = 5;
#else
constexpr int kGuardScale = 1;
#endif

// Looks in TESSARO_TEST_BIN_DIR/Filters, or in ./Filters when the variable is unset.
inline std::string ModulePath(const char* name) {
  const char* bin = std::getenv("TESSARO_TEST_BIN_DIR");
  return std::string(bin ? bin : ".") + "/Filters/" + name;
}

// A failed load records a nonfatal test failure naming the module and returns a null pointer,
// which Playback checks.
inline ComPtr<IBaseFilter> Load(const char* module, const CLSID& clsid) {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(LoadFilterFromFile(ModulePath(module), clsid, nullptr, f.ReleaseAndGetAddressOf()),
            S_OK)
      << module;
  return f;
}

// Null when f is null or has no pin with that id.
inline ComPtr<IPin> Pin(IBaseFilter* f, const char* id) {
  ComPtr<IPin> p;
  if (f) f->FindPin(id, p.ReleaseAndGetAddressOf());
  return p;
}

// splitter → decoders → null renderers, untimed.
struct Playback {
  ComPtr<IFilterGraph2> graph = CreateFilterGraph();
  ComPtr<IBaseFilter> splitter, video, audio;
  ComPtr<NullRenderer> videoOut, audioOut;
  // Stays E_FAIL when any module failed to load; otherwise it holds the splitter's Load result.
  HRESULT loadResult = E_FAIL;

  explicit Playback(const std::filesystem::path& file, std::vector<int32_t> pixFmts = {},
                    const std::string& languages = "", bool timed = false) {
    splitter = Load("LAVSplitter.so", filters::CLSID_LAVSplitter);
    video = Load("LAVVideo.so", filters::CLSID_LAVVideo);
    audio = Load("LAVAudio.so", filters::CLSID_LAVAudio);
    if (!splitter || !video || !audio) return;
    graph->AddFilter(splitter.Get(), "LAV source");
    // Set before Load, so the preference is in place when the file is opened.
    if (!languages.empty()) splitter.As<filters::ILAVFSettings>()->SetPreferredLanguages(languages);
    loadResult = splitter.As<IFileSourceFilter>()->Load(file.string(), nullptr);
    if (FAILED(loadResult)) return;
    // Every output format is switched off first and then only the listed ones on, so the decoder
    // may offer nothing else.
    if (!pixFmts.empty()) {
      auto vs = video.As<filters::ILAVVideoSettings>();
      for (int f = 0; f < filters::LAVOutPixFmt_NB; ++f) vs->SetPixelFormat(f, kComFalse);
      for (int32_t f : pixFmts) vs->SetPixelFormat(f, kComTrue);
    }
    // Both renderers accept any subtype. One whose pin is missing is made but never added to the
    // graph.
    videoOut = new NullRenderer(MEDIATYPE_Video, {});
    audioOut = new NullRenderer(MEDIATYPE_Audio, {});
    // splitter pin → decoder → renderer, when the file has the pin.
    auto chain = [&](const char* pin, IBaseFilter* decoder, const char* decoderName,
                     IBaseFilter* out, const char* outName) {
      auto sp = Pin(splitter.Get(), pin);
      // A file without this pin leaves its decoder and renderer out of the graph, so an audio-only
      // file builds only the audio chain.
      if (!sp) return;
      graph->AddFilter(decoder, decoderName);
      graph->AddFilter(out, outName);
      EXPECT_EQ(graph->Connect(sp.Get(), Pin(decoder, "In").Get()), S_OK) << pin;
      EXPECT_EQ(graph->Connect(Pin(decoder, "Out").Get(), Pin(out, "In").Get()), S_OK) << pin;
    };
    chain("Video", video.Get(), "LAV Video decoder", videoOut.Get(), "Video out");
    chain("Audio", audio.Get(), "LAV Audio decoder", audioOut.Get(), "Audio out");
    // Without a clock the renderers take samples as soon as they arrive, so PlayToEnd runs faster
    // than real time.
    if (!timed) graph.As<IMediaFilter>()->SetSyncSource(nullptr);
  }
  ~Playback() {
    // Runs before the ComPtr members release the filters, so the graph is stopped while they all
    // still exist.
    if (graph) graph.As<IMediaControl>()->Stop();
  }

  // Runs to EC_COMPLETE; false on a time-out.
  bool PlayToEnd(int timeoutMs = 20'000 * kGuardScale) {
    // False at once if Run fails. Otherwise true only if EC_COMPLETE arrives within timeoutMs,
    // which is 20 s by default and 100 s under sanitizers.
    auto control = graph.As<IMediaControl>();
    if (FAILED(control->Run())) return false;
    int32_t code = 0;
    return graph.As<IMediaEvent>()->WaitForCompletion(timeoutMs, &code) == S_OK &&
           code == EC_COMPLETE;
  }
};
}  // namespace tessaro::testing
