// The DSP filter with stream switching on: its input pins, IAMStreamSelect, switching on a
// running graph, and what blocked streams may and may not do. Synthetic sources mark every
// buffer with their stream and position, so the recording renderer tells which stream played.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "dsp/dsp_filter.h"
#include "dsp_filter/fake_filters.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/source.h"
#include "platform/dshow/transform.h"
#include "support/wait.h"

namespace tessaro::dsp {
namespace {

using namespace std::chrono_literals;
using namespace tessaro::dshow;

constexpr REFERENCE_TIME kBufferTime = 100'000;  // 10 ms

struct StreamShape {
  int32_t marker;
  uint32_t rate = 48000;
  uint16_t channels = 2;
  int64_t buffers = 1000;
};

class MarkedSource;

// Buffers of silence whose first bytes say which stream they are and which 10 ms of it.
class MarkedStream final : public CSourceStream {
 public:
  MarkedStream(MarkedSource* source, StreamShape shape, const std::string& name);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override { return t == type_ ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int pos, AM_MEDIA_TYPE* t) override {
    if (pos > 0) return VFW_S_NO_MORE_ITEMS;
    *t = type_;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override {
    r->cBuffers = 4;
    r->cbBuffer = Bytes();
    ALLOCATOR_PROPERTIES actual;
    return a->SetProperties(*r, &actual);
  }
  HRESULT OnThreadStartPlay() override;
  HRESULT FillBuffer(IMediaSample* s) override;
  int32_t Bytes() const { return static_cast<int32_t>(shape_.rate / 100 * shape_.channels * 2); }

  std::atomic<int64_t> next{0};   // index of the next buffer
  std::atomic<int64_t> first{0};  // index at the segment's start

 private:
  MarkedSource* source_;
  StreamShape shape_;
  AM_MEDIA_TYPE type_;
};

// A source with one output pin per stream; it seeks, and optionally names its streams through
// its own stream selection (group 1) as a splitter does.
class MarkedSource final : public ComExtend<CSource, CSourceSeeking, IAMStreamSelect> {
 public:
  struct Named {
    std::string name;
    uint32_t lcid = 0;
    uint32_t group = 1;
  };
  MarkedSource(std::vector<StreamShape> shapes, CLSID clsid = CLSID{}, std::vector<Named> names = {})
      : ComExtend("Marked source", clsid), names_(std::move(names)) {
    int64_t longest = 0;
    for (size_t i = 0; i < shapes.size(); ++i) {
      longest = std::max(longest, shapes[i].buffers);
      auto pin = std::make_unique<MarkedStream>(this, shapes[i], "Audio " + std::to_string(i));
      streams_.push_back(pin.get());
      AddPin(std::move(pin));
    }
    SetDuration(longest * kBufferTime);
  }
  ~MarkedSource() override { Stop(); }
  IPin* Out(size_t i) { return streams_[i]; }
  MarkedStream* Stream(size_t i) { return streams_[i]; }
  REFERENCE_TIME Start() { return SeekStart(); }

  HRESULT Count(uint32_t* n) override {
    *n = static_cast<uint32_t>(names_.size());
    return S_OK;
  }
  HRESULT Info(int32_t i, AM_MEDIA_TYPE*, uint32_t*, uint32_t* lcid, uint32_t* group,
               std::string* name, IUnknown**, IUnknown**) override {
    if (i < 0 || static_cast<size_t>(i) >= names_.size()) return S_FALSE;
    const Named& n = names_[static_cast<size_t>(i)];
    if (lcid) *lcid = n.lcid;
    if (group) *group = n.group;
    if (name) *name = n.name;
    return S_OK;
  }
  HRESULT Enable(int32_t, uint32_t) override { return E_NOTIMPL; }

 protected:
  HRESULT ChangeStart() override {
    for (auto* s : streams_) s->Restart([&] { s->first = s->next = SeekStart() / kBufferTime; });
    return S_OK;
  }

 private:
  std::vector<MarkedStream*> streams_;
  std::vector<Named> names_;
};

MarkedStream::MarkedStream(MarkedSource* source, StreamShape shape, const std::string& name)
    : CSourceStream(source, name),
      source_(source),
      shape_(shape),
      type_(MakePcmType(shape.rate, shape.channels, 16, false)) {}

HRESULT MarkedStream::OnThreadStartPlay() {
  return DeliverNewSegment(source_->Start(), INT64_MAX, 1.0);
}

HRESULT MarkedStream::FillBuffer(IMediaSample* s) {
  const int64_t i = next;
  if (i >= shape_.buffers) return S_FALSE;
  uint8_t* p = nullptr;
  s->GetPointer(&p);
  std::memset(p, 0, static_cast<size_t>(Bytes()));
  std::memcpy(p, &shape_.marker, 4);
  std::memcpy(p + 4, &i, 8);
  s->SetActualDataLength(Bytes());
  REFERENCE_TIME start = (i - first) * kBufferTime, stop = start + kBufferTime;
  s->SetTime(&start, &stop);
  next = i + 1;
  return S_OK;
}

struct Got {
  int32_t marker;
  int64_t index;
  bool typeChange;
  uint32_t rate;  // of the type the sample carried, 0 without one
};

class MarkerRenderer final : public CBaseRenderer {
 public:
  explicit MarkerRenderer(CLSID clsid = CLSID{}) : CBaseRenderer("Recorder", clsid) {}
  ~MarkerRenderer() override { Stop(); }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
    return t.majortype == MEDIATYPE_Audio ? S_OK : E_INVALIDARG;
  }
  HRESULT CompleteConnect(IPin*) override {
    ++connections;
    return S_OK;
  }
  HRESULT DoRenderSample(IMediaSample* s) override {
    Got g{};
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    if (s->GetActualDataLength() >= 12) {
      std::memcpy(&g.marker, p, 4);
      std::memcpy(&g.index, p + 4, 8);
    }
    AM_MEDIA_TYPE mt;
    g.typeChange = s->GetMediaType(&mt) == S_OK;
    if (g.typeChange) g.rate = mt.FormatAs<WAVEFORMATEX>()->nSamplesPerSec;
    std::lock_guard lock(m_);
    got_.push_back(g);
    return S_OK;
  }
  std::vector<Got> Received() {
    std::lock_guard lock(m_);
    return got_;
  }
  std::atomic<int> connections{0};

 private:
  std::mutex m_;
  std::vector<Got> got_;
};

// A pass-through filter between the DSP filter and the renderer.
class PassThrough final : public CTransformFilter {
 public:
  explicit PassThrough(CLSID clsid) : CTransformFilter("Pass", clsid) {}
  ~PassThrough() override { Stop(); }
  HRESULT CheckInputType(const AM_MEDIA_TYPE& t) override {
    return t.majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    uint8_t *a = nullptr, *b = nullptr;
    in->GetPointer(&a);
    out->GetPointer(&b);
    std::memcpy(b, a, static_cast<size_t>(in->GetActualDataLength()));
    out->SetActualDataLength(in->GetActualDataLength());
    return S_OK;
  }
};

ComPtr<IPin> PinAt(IBaseFilter* f, int index) {
  std::vector<ComPtr<IPin>> pins;
  f->EnumPins(&pins);
  return index < static_cast<int>(pins.size()) ? pins[static_cast<size_t>(index)] : nullptr;
}

std::string PinName(IPin* pin) {
  PIN_INFO info;
  pin->QueryPinInfo(&info);
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

// Input pins by stream order: pin 0, then pins 2, 3, ... (pin 1 is the output).
ComPtr<IPin> InputPin(IBaseFilter* dsp, int stream) {
  return PinAt(dsp, stream == 0 ? 0 : stream + 1);
}

struct Options {
  bool switching = true;
  bool interfaceOption = false;
  bool forceDisconnect = false;
  bool forceStop = false;
};

// source(s) -> DSP -> [pass-through] -> recorder; the DSP filter's options set before the pins
// connect, as a host does.
struct SwitchGraph {
  ComPtr<IFilterGraph2> graph = CreateFilterGraph();
  std::vector<ComPtr<MarkedSource>> sources;
  ComPtr<TDCDSPFilter> dsp = MakeCom<TDCDSPFilter>();
  ComPtr<MarkerRenderer> out = MakeCom<MarkerRenderer>();
  ComPtr<PassThrough> pass;
  ComPtr<IDCDSPFilterInterface> itf = dsp.As<IDCDSPFilterInterface>();

  explicit SwitchGraph(Options o, bool timed = false) {
    itf->set_EnableStreamSwitching(ToComBool(o.switching));
    itf->set_EnableStreamSwitchingInterface(ToComBool(o.interfaceOption));
    itf->set_ForceStreamSwitchingDisconnect(ToComBool(o.forceDisconnect));
    itf->set_ForceStreamSwitchingStopFilter(ToComBool(o.forceStop));
    graph->AddFilter(dsp.Get(), "DSP");
    graph->AddFilter(out.Get(), "out");
    if (!timed) graph.As<IMediaFilter>()->SetSyncSource(nullptr);
  }
  ~SwitchGraph() { graph.As<IMediaControl>()->Stop(); }
  MarkedSource* AddSource(std::vector<StreamShape> shapes, CLSID clsid = CLSID{},
                          std::vector<MarkedSource::Named> names = {}) {
    sources.push_back(MakeCom<MarkedSource>(std::move(shapes), clsid, std::move(names)));
    graph->AddFilter(sources.back().Get(), "source " + std::to_string(sources.size()));
    return sources.back().Get();
  }
  // Each stream to the next free input pin, in order.
  HRESULT ConnectInputs() {
    int stream = 0;
    for (auto& s : sources)
      for (int i = 0; i < s->GetPinCount(); ++i, ++stream) {
        auto in = InputPin(dsp.Get(), stream);
        if (!in) return E_FAIL;
        if (HRESULT hr = graph->Connect(s->Out(static_cast<size_t>(i)), in.Get()); FAILED(hr))
          return hr;
      }
    return S_OK;
  }
  HRESULT ConnectOutput(CLSID passClass = CLSID{}, bool withPass = false) {
    auto dspOut = PinAt(dsp.Get(), 1);
    if (!withPass) return graph->Connect(dspOut.Get(), PinAt(out.Get(), 0).Get());
    pass = MakeCom<PassThrough>(passClass);
    graph->AddFilter(pass.Get(), "pass");
    HRESULT hr = graph->Connect(dspOut.Get(), PinAt(pass.Get(), 0).Get());
    if (FAILED(hr)) return hr;
    return graph->Connect(PinAt(pass.Get(), 1).Get(), PinAt(out.Get(), 0).Get());
  }
  ComPtr<IAMStreamSelect> Select() { return dsp.As<IAMStreamSelect>(); }
  uint32_t Flags(int32_t index) {
    uint32_t flags = 99;
    dsp->Info(index, nullptr, &flags, nullptr, nullptr, nullptr, nullptr, nullptr);
    return flags;
  }
  int SamplesFrom(int32_t marker) {
    int n = 0;
    for (auto& g : out->Received()) n += g.marker == marker ? 1 : 0;
    return n;
  }
};

constexpr int32_t kFirst = 0x1111, kSecond = 0x2222;

TEST(DspStreamSwitching, OneFreeInputAfterTheConnectedStreams) {
  SwitchGraph g({});
  g.AddSource({{kFirst}, {kSecond}});
  EXPECT_EQ(g.dsp->GetPinCount(), 2);  // before any connection: one input, the output
  ASSERT_EQ(g.ConnectInputs(), S_OK);
  ASSERT_EQ(g.ConnectOutput(), S_OK);

  ASSERT_EQ(g.dsp->GetPinCount(), 4);  // three inputs, two of them connected, and the output
  EXPECT_EQ(PinName(InputPin(g.dsp.Get(), 0).Get()), "Audio Track 1");
  EXPECT_EQ(PinName(InputPin(g.dsp.Get(), 1).Get()), "Audio Track 2");
  EXPECT_EQ(PinName(InputPin(g.dsp.Get(), 2).Get()), "Input");
  EXPECT_EQ(PinName(PinAt(g.dsp.Get(), 1).Get()), "Output");
  EXPECT_FALSE(PinAt(g.dsp.Get(), 4));

  auto select = g.Select();
  ASSERT_TRUE(select);
  uint32_t count = 0;
  ASSERT_EQ(select->Count(&count), S_OK);
  EXPECT_EQ(count, 2u);
  // The first stream plays; the others are blocked.
  EXPECT_EQ(g.Flags(0), AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE);
  EXPECT_EQ(g.Flags(1), 0u);
  AM_MEDIA_TYPE type;
  uint32_t lcid = 9, group = 0;
  std::string name;
  com::IUnknown *object = &*select, *unk = &*select;
  ASSERT_EQ(select->Info(1, &type, nullptr, &lcid, &group, &name, &object, &unk), S_OK);
  EXPECT_EQ(type.FormatAs<WAVEFORMATEX>()->nSamplesPerSec, 48000u);
  EXPECT_EQ(lcid, 0u);
  EXPECT_EQ(group, 1u);
  EXPECT_EQ(name, "Audio Track 2");
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(unk, nullptr);
  // The free pin: no type, blocked.
  ASSERT_EQ(select->Info(2, &type, nullptr, nullptr, nullptr, &name, nullptr, nullptr), S_OK);
  EXPECT_EQ(type.majortype, GUID_NULL);
  EXPECT_EQ(g.Flags(2), 0u);

  // Played through, only the first stream reaches the renderer.
  ASSERT_TRUE(SUCCEEDED(g.graph.As<IMediaControl>()->Run()));
  ASSERT_TRUE(test::WaitFor([&] { return g.SamplesFrom(kFirst) >= 50; }, 10s));
  EXPECT_EQ(g.SamplesFrom(kSecond), 0);
}

TEST(DspStreamSwitching, SwitchingOffKeepsOneInputAndNoStreamSelection) {
  SwitchGraph g({.switching = false});
  g.AddSource({{kFirst}, {kSecond}});
  ASSERT_EQ(g.graph->Connect(g.sources[0]->Out(0), InputPin(g.dsp.Get(), 0).Get()), S_OK);
  EXPECT_EQ(g.dsp->GetPinCount(), 2);
  EXPECT_FALSE(g.Select());
  // Called on the object itself, it answers nothing either.
  EXPECT_EQ(g.dsp->Info(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(g.dsp->Enable(0, AMSTREAMSELECTENABLE_ENABLE), S_FALSE);
}

TEST(DspStreamSwitching, QueryInterfaceRules) {
  struct Case {
    Options options;
    int streams;
    bool answers;
  };
  const Case cases[] = {
      {{.switching = false}, 2, false},
      {{.switching = true}, 1, true},
      {{.switching = true, .interfaceOption = true}, 1, false},
      {{.switching = true, .interfaceOption = true}, 2, true},
  };
  for (const Case& c : cases) {
    SwitchGraph g(c.options);
    std::vector<StreamShape> shapes(static_cast<size_t>(c.streams), StreamShape{kFirst});
    g.AddSource(shapes);
    if (c.options.switching) {
      ASSERT_EQ(g.ConnectInputs(), S_OK);
    } else {
      ASSERT_EQ(g.graph->Connect(g.sources[0]->Out(0), InputPin(g.dsp.Get(), 0).Get()), S_OK);
    }
    ComPtr<IAMStreamSelect> select;
    HRESULT hr = g.dsp.As(select);
    EXPECT_EQ(hr, c.answers ? S_OK : E_NOINTERFACE)
        << c.options.switching << c.options.interfaceOption << c.streams;
  }
}

TEST(DspStreamSwitching, EnableAndInfoReturnCodes) {
  SwitchGraph g({});
  g.AddSource({{kFirst}, {kSecond}});
  ASSERT_EQ(g.ConnectInputs(), S_OK);
  ASSERT_EQ(g.ConnectOutput(), S_OK);
  auto select = g.Select();
  struct Case {
    int32_t index;
    uint32_t flags;
    HRESULT expected;
  };
  const Case cases[] = {
      {1, 0, E_NOTIMPL},  // disabling a stream
      {1, AMSTREAMSELECTENABLE_ENABLEALL, E_NOTIMPL},
      {1, AMSTREAMSELECTENABLE_ENABLE | AMSTREAMSELECTENABLE_ENABLEALL, E_NOTIMPL},
      {0, AMSTREAMSELECTENABLE_ENABLE, S_FALSE},  // already active
      {2, AMSTREAMSELECTENABLE_ENABLE, S_FALSE},  // the free pin: not connected
      {3, AMSTREAMSELECTENABLE_ENABLE, S_FALSE},
      {-1, AMSTREAMSELECTENABLE_ENABLE, S_FALSE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select->Enable(c.index, c.flags), c.expected) << c.index << " " << c.flags;
    EXPECT_EQ(g.Flags(0), 3u) << "nothing changed";
    EXPECT_EQ(g.Flags(1), 0u);
  }
  EXPECT_EQ(select->Info(3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            S_FALSE);
  EXPECT_EQ(select->Info(-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            S_FALSE);
  EXPECT_EQ(select->Count(nullptr), E_POINTER);
  // On a stopped graph the switch takes effect at once; switching back works the same way.
  EXPECT_EQ(select->Enable(1, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  EXPECT_EQ(g.Flags(0), 0u);
  EXPECT_EQ(g.Flags(1), 3u);
  EXPECT_EQ(select->Enable(1, AMSTREAMSELECTENABLE_ENABLE), S_FALSE);
  EXPECT_EQ(select->Enable(0, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  EXPECT_EQ(g.Flags(0), 3u);
}

// A switch on a running graph: the graph runs again, from the position it had, with the other
// stream; the first stream's buffers stop.
TEST(DspStreamSwitching, SwitchOnARunningGraphPlaysTheOtherStreamFromTheSamePosition) {
  SwitchGraph g({}, /*timed=*/true);
  g.AddSource({{kFirst, 48000, 2, 3000}, {kSecond, 48000, 2, 3000}});
  ASSERT_EQ(g.ConnectInputs(), S_OK);
  ASSERT_EQ(g.ConnectOutput(), S_OK);
  auto control = g.graph.As<IMediaControl>();
  auto seeking = g.graph.As<IMediaSeeking>();
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(test::WaitFor([&] { return g.SamplesFrom(kFirst) >= 80; }, test::WallClockLimit(5s)));

  int64_t before = 0;
  seeking->GetCurrentPosition(&before);
  ASSERT_EQ(g.Select()->Enable(1, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  int64_t after = 0;
  seeking->GetCurrentPosition(&after);
  EXPECT_NEAR(after, before, 100 * kUnitsPerMs);
  FILTER_STATE state;
  g.dsp->GetState(0, &state);
  EXPECT_EQ(state, State_Running);
  EXPECT_EQ(g.Flags(0), 0u);
  EXPECT_EQ(g.Flags(1), 3u);

  const size_t switchedAt = g.out->Received().size();
  ASSERT_TRUE(
      test::WaitFor([&] { return g.SamplesFrom(kSecond) >= 30; }, test::WallClockLimit(5s)));
  const auto got = g.out->Received();
  // From the first buffer of the second stream on, nothing of the first.
  size_t firstSecond = switchedAt;
  while (got[firstSecond].marker != kSecond) ++firstSecond;
  for (size_t i = firstSecond; i < got.size(); ++i) EXPECT_EQ(got[i].marker, kSecond) << i;
  // It starts where the graph was (the position is in 10 ms buffers).
  EXPECT_NEAR(static_cast<double>(got[firstSecond].index),
              static_cast<double>(before / kBufferTime), 15);
}

// After a switch to a stream of another format the next sample carries the new type, and the
// filter's format follows it.
TEST(DspStreamSwitching, NewStreamsTypeGoesDownstreamWithItsFirstSample) {
  SwitchGraph g({});
  g.AddSource({{kFirst, 48000, 2, 20}, {kSecond, 44100, 1, 20}});
  ASSERT_EQ(g.ConnectInputs(), S_OK);
  ASSERT_EQ(g.ConnectOutput(), S_OK);
  ASSERT_EQ(g.Select()->Enable(1, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  auto control = g.graph.As<IMediaControl>();
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  int32_t code = 0;
  ASSERT_EQ(g.graph.As<IMediaEvent>()->WaitForCompletion(10'000, &code), S_OK);
  const auto got = g.out->Received();
  ASSERT_EQ(got.size(), 20u);
  EXPECT_TRUE(got[0].typeChange);
  EXPECT_EQ(got[0].rate, 44100u);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_FALSE(got[i].typeChange) << i;
  const TDSStream* stream = nullptr;
  g.itf->get_StreamInfo(&stream);
  EXPECT_EQ(stream->Frequency, 44100);
  EXPECT_EQ(stream->Channels, 1);
}

// A blocked stream that ends, or whose samples are refused, neither ends nor aborts the one
// that plays; with the stop option its filter is stopped while the graph runs.
TEST(DspStreamSwitching, BlockedStreamEndsQuietly) {
  struct Case {
    int64_t blockedBuffers;  // 0: it ends at once
    bool forceStop;
    FILTER_STATE blockedState;
  };
  const Case cases[] = {
      {0, false, State_Running}, {5, false, State_Running}, {5, true, State_Stopped}};
  for (const Case& c : cases) {
    // Timed, so that the blocked stream has ended long before the one that plays.
    SwitchGraph g({.forceStop = c.forceStop}, /*timed=*/true);
    g.AddSource({{kFirst, 48000, 2, 50}});
    MarkedSource* other = g.AddSource({{kSecond, 48000, 2, c.blockedBuffers}});
    ASSERT_EQ(g.ConnectInputs(), S_OK);
    ASSERT_EQ(g.ConnectOutput(), S_OK);
    ASSERT_TRUE(SUCCEEDED(g.graph.As<IMediaControl>()->Run()));
    int32_t code = 0;
    ASSERT_EQ(g.graph.As<IMediaEvent>()->WaitForCompletion(10'000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(g.SamplesFrom(kFirst), 50) << c.blockedBuffers << c.forceStop;
    EXPECT_EQ(g.SamplesFrom(kSecond), 0);
    // The stop runs on a thread of its own, as the stream it stops is inside the filter.
    auto stateIs = [&](FILTER_STATE want) {
      FILTER_STATE state;
      other->GetState(0, &state);
      return state == want;
    };
    if (c.blockedState == State_Stopped) test::WaitFor([&] { return stateIs(State_Stopped); }, 5s);
    EXPECT_TRUE(stateIs(c.blockedState)) << c.blockedBuffers << c.forceStop;
    int32_t ev = 0;
    intptr_t p1 = 0, p2 = 0;
    while (g.graph.As<IMediaEvent>()->GetEvent(&ev, &p1, &p2, 0) == S_OK)
      EXPECT_NE(ev, EC_ERRORABORT);
  }
}

// With the disconnect option the switch connects the output again, and a downstream filter of
// the named class has its own output connected again too.
TEST(DspStreamSwitching, ForcedDisconnectReconnectsDownstream) {
  constexpr CLSID kSpecial = CLSID_SwitchReconnectDownstream;
  constexpr CLSID kOther = "{11111111-2222-3333-4444-555555555555}"_guid;
  struct Case {
    bool withPass;
    CLSID passClass;
    int rendererConnections;  // after the switch
  };
  const Case cases[] = {{false, {}, 2}, {true, kOther, 1}, {true, kSpecial, 2}};
  for (const Case& c : cases) {
    SwitchGraph g({.forceDisconnect = true});
    g.AddSource({{kFirst, 48000, 2, 20}, {kSecond, 44100, 1, 20}});
    ASSERT_EQ(g.ConnectInputs(), S_OK);
    ASSERT_EQ(g.ConnectOutput(c.passClass, c.withPass), S_OK);
    ASSERT_EQ(g.out->connections, 1);
    ASSERT_EQ(g.Select()->Enable(1, AMSTREAMSELECTENABLE_ENABLE), S_OK);
    EXPECT_EQ(g.out->connections, c.rendererConnections);
    ComPtr<IPin> peer;
    ASSERT_EQ(PinAt(g.dsp.Get(), 1)->ConnectedTo(peer.ReleaseAndGetAddressOf()), S_OK);
    AM_MEDIA_TYPE mt;
    PinAt(g.dsp.Get(), 1)->ConnectionMediaType(&mt);
    EXPECT_EQ(mt.FormatAs<WAVEFORMATEX>()->nSamplesPerSec, 44100u) << "output follows stream 2";
    ASSERT_TRUE(SUCCEEDED(g.graph.As<IMediaControl>()->Run()));
    int32_t code = 0;
    ASSERT_EQ(g.graph.As<IMediaEvent>()->WaitForCompletion(10'000, &code), S_OK);
    EXPECT_EQ(g.SamplesFrom(kSecond), 20);
    EXPECT_EQ(g.SamplesFrom(kFirst), 0);
  }
}

// Languages from a splitter's own stream selection name the pins and the streams.
TEST(DspStreamSwitching, StreamsAreNamedByTheSplittersLanguages) {
  SwitchGraph g({});
  const std::string longName(300, 'x');
  g.AddSource({{kFirst}, {kSecond}}, CLSID_StreamSelectSplitter,
              {{"Video", 0, 0}, {"Ton: Deutsch"}, {longName}, {"Subtitles", 0, 2}});
  ASSERT_EQ(g.ConnectInputs(), S_OK);
  ASSERT_EQ(g.ConnectOutput(), S_OK);
  auto langs = g.dsp->StreamLanguages();
  ASSERT_EQ(langs.size(), 2u);
  EXPECT_EQ(PinName(InputPin(g.dsp.Get(), 0).Get()), "Deutsch");
  EXPECT_EQ(PinName(InputPin(g.dsp.Get(), 1).Get()), std::string(127, 'x')) << "cut to 127";
  std::string name;
  g.dsp->Info(1, nullptr, nullptr, nullptr, nullptr, &name, nullptr, nullptr);
  EXPECT_EQ(name, longName);
}

// A stream the discovery prefers (the enabled track) is chosen when an input pin next completes
// its connection, once.
TEST(DspStreamSwitching, PreferredStreamIsChosenAtTheNextInputConnection) {
  SwitchGraph g({});
  g.AddSource({{kFirst}, {kSecond}});
  auto tracks = MakeCom<fakes::TrackInfoFilter>(std::vector<fakes::Track>{
      {kTrackTypeAudio, u"rus", u""}, {kTrackTypeAudio, u"eng", u"", true}});
  g.graph->AddFilter(tracks.Get(), "tracks");
  ASSERT_EQ(g.ConnectInputs(), S_OK);
  ASSERT_EQ(g.ConnectOutput(), S_OK);
  EXPECT_EQ(g.Flags(0), 3u) << "nothing chosen before an input connects";
  ASSERT_EQ(g.graph->Reconnect(InputPin(g.dsp.Get(), 0).Get()), S_OK);
  EXPECT_EQ(g.Flags(0), 0u);
  EXPECT_EQ(g.Flags(1), 3u);
  // Consumed: the user's choice then stands through later connections.
  ASSERT_EQ(g.Select()->Enable(0, AMSTREAMSELECTENABLE_ENABLE), S_OK);
  ASSERT_EQ(g.graph->Reconnect(InputPin(g.dsp.Get(), 1).Get()), S_OK);
  EXPECT_EQ(g.Flags(0), 3u);
  // The tracks' names: locale names need a provider; without one, the table's English names.
  std::string name;
  g.dsp->Info(1, nullptr, nullptr, nullptr, nullptr, &name, nullptr, nullptr);
  EXPECT_EQ(name, "English");
}

}  // namespace
}  // namespace tessaro::dsp
