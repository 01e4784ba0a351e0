// Prints the time per 10 ms buffer (44.1 kHz stereo 16-bit) through the player's chain
// (equalizer, dynamic amplifier, compressor, all on) bare, and through the DSP filter in a graph
// from a source that only hands out prepared buffers to a renderer that only counts them, and
// the ratio of the two. The graph runs without a clock, so both measure processing alone.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dsp/dsp_filter.h"
#include "dsp/dsp_interfaces.h"
#include "engine/filter_names.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/source.h"

using namespace tessaro;
using namespace tessaro::dsp;
using namespace tessaro::dshow;
using Clock = std::chrono::steady_clock;

namespace {

// At 44.1 kHz, 441 frames make one 10 ms buffer, so kBuffers is 200 s of audio, and each buffer
// holds 441 × 2 channels × 2 bytes = 1764 bytes.
constexpr int kRate = 44100, kChannels = 2, kFrames = 441, kBuffers = 20000;
constexpr int kBytes = kFrames * kChannels * 2;

// One buffer of a 440 Hz sine at amplitude 6000 of 32767; i / kChannels is the frame index, so
// both interleaved channels get the same sample.
std::vector<uint8_t> Tone() {
  std::vector<uint8_t> b(kBytes);
  for (int i = 0; i < kFrames * kChannels; ++i) {
    auto v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * (i / kChannels) / kRate));
    std::memcpy(&b[2 * i], &v, 2);
  }
  return b;
}

// Clears the DSP filter's list and builds the same three enabled filters and the same equalizer
// lift (bins 100 to 299 by 30 on channel 0) as BareChainSeconds, so the graph and the bare figures
// process identical work.
void Configure(IDCDSPFilterInterface* itf) {
  itf->set_RemoveAllFilters();
  itf->set_AddFilter(0, ftEqualizer);
  itf->set_AddFilter(1, ftDynamicAmplify);
  itf->set_AddFilter(2, ftCompressor);
  for (int i = 0; i < 3; ++i) itf->set_EnableFilter(i, com::kComTrue);
  ComPtr<com::IUnknown> eq;
  itf->get_FilterInterface(0, eq.ReleaseAndGetAddressOf());
  for (uint16_t bin = 100; bin < 300; ++bin) eq.As<IDCEqualizer>()->set_Band(0, bin, 30);
}

// Output pin offering a single type, 16-bit PCM at kRate and kChannels, while accepting any type
// whose major type is audio.
class Stream final : public CSourceStream {
 public:
  Stream(CBaseFilter* f) : CSourceStream(f, "Out"), tone_(Tone()) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
    return t.majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int pos, AM_MEDIA_TYPE* t) override {
    if (pos > 0) return VFW_S_NO_MORE_ITEMS;
    *t = MakePcmType(kRate, kChannels, 16, false);
    return S_OK;
  }
  // Four buffers of exactly one tone block each; the properties the allocator actually grants are
  // not checked.
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override {
    r->cBuffers = 4;
    r->cbBuffer = kBytes;
    ALLOCATOR_PROPERTIES actual;
    return a->SetProperties(*r, &actual);
  }
  // Returns S_FALSE once kBuffers samples have gone out, which ends the stream and lets
  // WaitForCompletion in GraphSeconds return.
  HRESULT FillBuffer(IMediaSample* s) override {
    if (n_ >= kBuffers) return S_FALSE;
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, tone_.data(), kBytes);
    s->SetActualDataLength(kBytes);
    // Time stamps are in 100 ns units, so 100'000 is 10 ms; buffer 3 spans 300'000 to 400'000.
    // With no clock they never pace delivery.
    REFERENCE_TIME start = n_ * 100'000LL, stop = start + 100'000;
    s->SetTime(&start, &stop);
    ++n_;
    return S_OK;
  }

 private:
  std::vector<uint8_t> tone_;
  int n_ = 0;
};

// The pin is owned through AddPin; out_ is a non-owning pointer kept only to hand to Connect.
class Source final : public CSource {
 public:
  Source() : CSource("source", CLSID{}) {
    auto p = std::make_unique<Stream>(this);
    out_ = p.get();
    AddPin(std::move(p));
  }
  ~Source() override { Stop(); }
  IPin* Out() { return out_; }

 private:
  Stream* out_;
};

// Accepts any audio and discards each sample, so the graph's time is spent in the source, the DSP
// filter and the graph itself.
class Sink final : public CBaseRenderer {
 public:
  Sink() : CBaseRenderer("sink", CLSID{}) {}
  ~Sink() override { Stop(); }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
    return t.majortype == MEDIATYPE_Audio ? S_OK : E_FAIL;
  }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

// The source's own cost (filling buffers and handing them on), without the DSP filter.
double GraphSeconds(bool withDsp) {
  // The DSP filter is created on every call but joins the graph only when withDsp is true.
  auto graph = dshow::CreateFilterGraph();
  ComPtr<Source> src(new Source());
  ComPtr<Sink> sink(new Sink());
  auto dsp = MakeCom<TDCDSPFilter>();
  graph->AddFilter(src.Get(), "source");
  graph->AddFilter(sink.Get(), "sink");
  ComPtr<dshow::IPin> in, dspIn, dspOut;
  sink->FindPin("In", in.ReleaseAndGetAddressOf());
  if (withDsp) {
    graph->AddFilter(dsp.Get(), kDspFilterName);
    Configure(dsp.As<IDCDSPFilterInterface>().Get());
    dsp->FindPin("In", dspIn.ReleaseAndGetAddressOf());
    dsp->FindPin("Out", dspOut.ReleaseAndGetAddressOf());
    graph->Connect(src->Out(), dspIn.Get());
    graph->Connect(dspOut.Get(), in.Get());
  } else {
    graph->Connect(src->Out(), in.Get());
  }
  // Without a sync source, samples go on as soon as they arrive instead of at their time stamps;
  // otherwise 200 s of audio would take 200 s.
  graph.As<dshow::IMediaFilter>()->SetSyncSource(nullptr);
  // The timer starts before Run, so graph start-up counts along with the kBuffers samples.
  auto t0 = Clock::now();
  graph.As<dshow::IMediaControl>()->Run();
  int32_t code = 0;
  // Waits at most 60 s; code is not read.
  graph.As<dshow::IMediaEvent>()->WaitForCompletion(60'000, &code);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  graph.As<dshow::IMediaControl>()->Stop();
  return s;
}

// Runs the same chain directly on one reused buffer, with no graph, pins or allocator around it.
double BareChainSeconds() {
  TDCFilterList chain;
  chain.Add(ftEqualizer);
  chain.Add(ftDynamicAmplify);
  chain.Add(ftCompressor);
  for (int i = 0; i < 3; ++i) chain.GetItem(i)->SetEnabled(true);
  auto eq = chain.GetDSPInterface(0).As<IDCEqualizer>();
  for (uint16_t bin = 100; bin < 300; ++bin) eq->set_Band(0, bin, 30);
  TDSStream s;
  s.Frequency = kRate;
  s.Channels = kChannels;
  s.Bits = 16;
  // Init comes after the filters are added and gives them the 16-bit stereo format of the tone.
  chain.Init(s);
  auto tone = Tone();
  std::vector<uint8_t> buf(kBytes);
  auto t0 = Clock::now();
  for (int i = 0; i < kBuffers; ++i) {
    std::memcpy(buf.data(), tone.data(), kBytes);  // the filter copies input to output too
    chain.Process(buf.data(), kBytes);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  // Best of three runs each, to keep other work on the machine out of the figures.
  double bare = 1e9, graph = 1e9, plumbing = 1e9;
  // Interleaving the three measurements in each round spreads any passing load on the machine over
  // all of them.
  for (int i = 0; i < 3; ++i) {
    bare = std::min(bare, BareChainSeconds());
    graph = std::min(graph, GraphSeconds(true));
    plumbing = std::min(plumbing, GraphSeconds(false));
  }
  const double audioSeconds = kBuffers * 0.01;
  std::printf("bare chain:        %.2f us per 10 ms buffer (%.0f x real time)\n",
              bare / kBuffers * 1e6, audioSeconds / bare);
  std::printf("graph without DSP: %.2f us per buffer (source and renderer alone)\n",
              plumbing / kBuffers * 1e6);
  std::printf("graph with DSP:    %.2f us per buffer\n", graph / kBuffers * 1e6);
  // filterCost is what adding the DSP filter costs the graph; e.g. graph 3.0 s, plumbing 1.0 s and
  // bare 1.5 s give 2.0 s, 0.5 s over the bare chain, 33.3 % overhead.
  double filterCost = graph - plumbing;
  std::printf("DSP filter over the bare chain: %.2f us per buffer, %.1f %% overhead\n",
              (filterCost - bare) / kBuffers * 1e6, (filterCost / bare - 1) * 100);
  return 0;
}
