// The DSP transform filter in graphs with a synthetic PCM source and a recording renderer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "dsp/dsp_filter.h"
#include "dsp/dsp_interfaces.h"
#include "engine/filter_names.h"
#include "platform/com/running_object_table.h"
#include "platform/dshow/graph.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/source.h"

namespace tessaro::dsp {
namespace {

using namespace std::chrono_literals;
using namespace tessaro::dshow;

AM_MEDIA_TYPE Pcm(uint32_t rate, uint16_t channels, uint16_t bits, bool isFloat = false) {
  return MakePcmType(rate, channels, bits, isFloat);
}

// Starts from 48 kHz stereo 16-bit PCM and changes only the format tag and subtype, so the bytes
// and block layout match the PCM case.
AM_MEDIA_TYPE Spdif() {
  AM_MEDIA_TYPE mt = Pcm(48000, 2, 16);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.format.data());
  wfx->wFormatTag = 0x0092;
  mt.subtype = MEDIASUBTYPE_DOLBY_AC3_SPDIF;
  return mt;
}

// Buffers of a 1 kHz tone (or a byte pattern), 10 ms each, time-stamped.
class PcmStream final : public CSourceStream {
 public:
  // Delivers `buffers` buffers of 10 ms each; next_ counts the buffers delivered and drives both
  // the tone's phase and the time stamps.
  PcmStream(CBaseFilter* f, AM_MEDIA_TYPE type, int buffers)
      : CSourceStream(f, "Out"), type_(std::move(type)), buffers_(buffers) {}
  // Accepts only the exact type the stream was built with.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override { return t == type_ ? S_OK : S_FALSE; }
  HRESULT GetMediaType(int pos, AM_MEDIA_TYPE* t) override {
    if (pos > 0) return VFW_S_NO_MORE_ITEMS;
    *t = type_;
    return S_OK;
  }
  // Asks for four buffers of one 10 ms block each; the properties the allocator actually grants
  // are not checked.
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override {
    r->cBuffers = 4;
    r->cbBuffer = BufferBytes();
    ALLOCATOR_PROPERTIES actual;
    return a->SetProperties(*r, &actual);
  }
  // Opens a segment from 0 to INT64_MAX at rate 1 before the first buffer.
  HRESULT OnThreadStartPlay() override { return DeliverNewSegment(0, INT64_MAX, 1.0); }
  HRESULT FillBuffer(IMediaSample* s) override {
    // Returning S_FALSE after the last buffer ends the stream, which lets Chain::Play's wait for
    // completion return.
    if (next_ >= buffers_) return S_FALSE;
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    const auto* wfx = type_.FormatAs<WAVEFORMATEX>();
    // i / nChannels gives the frame, so every channel of a frame carries the same value; at 48 kHz
    // stereo, i=3 is frame 1, channel 1.
    for (int i = 0; i < BufferBytes() / 2; ++i) {
      auto v = static_cast<int16_t>(
          8000 * std::sin(2 * M_PI * 1000 * (next_ * Frames() + i / wfx->nChannels) /
                          wfx->nSamplesPerSec));
      std::memcpy(p + 2 * i, &v, 2);
    }
    s->SetActualDataLength(BufferBytes());
    // Time stamps are in 100 ns units, so 100'000 is the 10 ms each buffer covers; buffer 2 spans
    // 200'000 to 300'000.
    REFERENCE_TIME start = next_ * 100'000, stop = start + 100'000;
    s->SetTime(&start, &stop);
    ++next_;
    return S_OK;
  }
  // One hundredth of a second of frames: 48000/100 = 480. BufferBytes multiplies this by
  // nBlockAlign, which is 4 for 16-bit stereo, giving 1920 bytes.
  int Frames() const {
    return static_cast<int>(type_.FormatAs<WAVEFORMATEX>()->nSamplesPerSec / 100);
  }
  int BufferBytes() const { return Frames() * type_.FormatAs<WAVEFORMATEX>()->nBlockAlign; }

 private:
  AM_MEDIA_TYPE type_;
  int buffers_;
  int next_ = 0;
};

class PcmSource final : public CSource {
 public:
  // The raw pin pointer is taken before ownership passes to AddPin, so Out and Stream can reach
  // the pin later.
  PcmSource(AM_MEDIA_TYPE type, int buffers) : CSource("PCM source", CLSID{}) {
    auto pin = std::make_unique<PcmStream>(this, std::move(type), buffers);
    stream_ = pin.get();
    AddPin(std::move(pin));
  }
  ~PcmSource() override { Stop(); }
  IPin* Out() { return stream_; }
  PcmStream* Stream() { return stream_; }

 private:
  PcmStream* stream_;
};

struct Received {
  REFERENCE_TIME start, stop;
  std::vector<uint8_t> data;
};

// Copies each sample's time stamps and payload under a lock, because DoRenderSample runs on the
// streaming thread while the test calls Got from its own thread.
class RecordingRenderer final : public CBaseRenderer {
 public:
  RecordingRenderer() : CBaseRenderer("Recorder", CLSID{}) {}
  ~RecordingRenderer() override { Stop(); }
  // Accepts any audio major type, so S/PDIF input reaches the recorder as well as PCM.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& t) override {
    return t.majortype == MEDIATYPE_Audio ? S_OK : E_INVALIDARG;
  }
  HRESULT DoRenderSample(IMediaSample* s) override {
    Received r{};
    s->GetTime(&r.start, &r.stop);
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    r.data.assign(p, p + s->GetActualDataLength());
    std::lock_guard lock(m_);
    got_.push_back(std::move(r));
    return S_OK;
  }
  // Returns a copy, so callers can inspect it without holding the lock.
  std::vector<Received> Got() {
    std::lock_guard lock(m_);
    return got_;
  }

 private:
  std::mutex m_;
  std::vector<Received> got_;
};

// An unknown pin id leaves the returned pointer empty.
ComPtr<IPin> Pin(IBaseFilter* f, const char* id) {
  ComPtr<IPin> p;
  f->FindPin(id, p.ReleaseAndGetAddressOf());
  return p;
}

// Builds source → DSP filter → recorder in one graph. Members are initialised in declaration
// order, so itf queries the dsp object created just above it.
struct Chain {
  ComPtr<IFilterGraph2> graph = CreateFilterGraph();
  ComPtr<PcmSource> source;
  ComPtr<TDCDSPFilter> dsp = MakeCom<TDCDSPFilter>();
  ComPtr<RecordingRenderer> out = MakeCom<RecordingRenderer>();
  ComPtr<IDCDSPFilterInterface> itf = dsp.As<IDCDSPFilterInterface>();

  explicit Chain(AM_MEDIA_TYPE type, int buffers = 20)
      : source(new PcmSource(std::move(type), buffers)) {
    graph->AddFilter(source.Get(), "source");
    graph->AddFilter(dsp.Get(), kDspFilterName);
    graph->AddFilter(out.Get(), "out");
    // With no reference clock, the renderer presents samples as soon as they arrive, so playback
    // finishes as fast as the source fills buffers.
    graph.As<IMediaFilter>()->SetSyncSource(nullptr);
  }
  ~Chain() { graph.As<IMediaControl>()->Stop(); }
  // Returns the first failure; the output side is connected only after the input connection
  // succeeds.
  HRESULT Connect() {
    HRESULT hr = graph->Connect(source->Out(), Pin(dsp.Get(), "In").Get());
    if (FAILED(hr)) return hr;
    return graph->Connect(Pin(dsp.Get(), "Out").Get(), Pin(out.Get(), "In").Get());
  }
  bool Play() {
    if (FAILED(graph.As<IMediaControl>()->Run())) return false;
    int32_t code = 0;
    // Waits at most 10 s, and a timeout or any code other than S_OK counts as a failure.
    return graph.As<IMediaEvent>()->WaitForCompletion(10'000, &code) == S_OK;
  }
  // The player's chain: equalizer, dynamic amplifier, compressor.
  void PlayerChain() {
    // Clearing first means indexes 0 to 2 are exactly the three modules added below, all left
    // disabled.
    itf->set_RemoveAllFilters();
    itf->set_AddFilter(0, ftEqualizer);
    itf->set_AddFilter(1, ftDynamicAmplify);
    itf->set_AddFilter(2, ftCompressor);
  }
};

// Reports half of each buffer's length as its new length, and counts PCM calls, format notices and
// flushes in atomics because the streaming thread calls in while the test reads them.
class HalvingCallback final : public com::ComObject<IDCDSPFilterPCMCallBack> {
 public:
  HRESULT PCMData(void*, int32_t length, int32_t* newLength, TDSStream*) override {
    ++calls;
    *newLength = length / 2;
    return S_OK;
  }
  HRESULT MediaTypeChanged(TDSStream* s) override {
    lastFormat = *s;
    ++formatChanges;
    return S_OK;
  }
  HRESULT FlushPCM() override {
    ++flushes;
    return S_OK;
  }
  std::atomic<int> calls{0}, formatChanges{0}, flushes{0};
  TDSStream lastFormat;
};

TEST(DspFilter, AcceptsAndRefusesInputTypes) {
  auto dsp = MakeCom<TDCDSPFilter>();
  AM_MEDIA_TYPE video = Pcm(48000, 2, 16);
  video.majortype = MEDIATYPE_Video;
  AM_MEDIA_TYPE other = Pcm(48000, 2, 16);
  other.subtype = MEDIASUBTYPE_NV12;
  AM_MEDIA_TYPE noFormat = Pcm(48000, 2, 16);
  noFormat.formattype = FORMAT_VideoInfo2;
  AM_MEDIA_TYPE shortBlock = Pcm(48000, 2, 16);
  shortBlock.format.resize(10);
  struct Case {
    const char* what;
    AM_MEDIA_TYPE type;
    HRESULT result;
  } cases[] = {
      {"16-bit", Pcm(48000, 2, 16), S_OK},
      {"8-bit", Pcm(8000, 1, 8), S_OK},
      {"24-bit", Pcm(96000, 6, 24), S_OK},
      {"float", Pcm(44100, 2, 32, true), S_OK},
      {"AC-3 over S/PDIF", Spdif(), S_OK},
      {"20-bit", Pcm(48000, 2, 20), VFW_E_TYPE_NOT_ACCEPTED},
      {"video", video, VFW_E_INVALIDMEDIATYPE},
      {"other subtype", other, VFW_E_INVALIDSUBTYPE},
      {"other format", noFormat, VFW_E_TYPE_NOT_ACCEPTED},
      {"short format block", shortBlock, VFW_E_TYPE_NOT_ACCEPTED},
      {"no channels", Pcm(48000, 0, 16), VFW_E_TYPE_NOT_ACCEPTED},
      {"32 channels", Pcm(48000, 32, 32, true), S_OK},
      {"33 channels", Pcm(48000, 33, 16), VFW_E_TYPE_NOT_ACCEPTED},
      {"1600 channels, whose 8 s buffer wraps 32 bits", Pcm(48000, 1600, 32),
       VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const auto& c : cases) EXPECT_EQ(dsp->CheckInputType(c.type), c.result) << c.what;

  // A rate of 0 counts as 44100 Hz; float and S/PDIF are recognised.
  ASSERT_EQ(dsp->CheckInputType(Pcm(0, 2, 32, true)), S_OK);
  // get_StreamInfo hands back a pointer to the filter's current format, so after the S/PDIF check
  // the same s shows the new flags without another call.
  const TDSStream* s = nullptr;
  ASSERT_EQ(dsp->get_StreamInfo(&s), S_OK);
  EXPECT_EQ(s->Frequency, 44100);
  EXPECT_TRUE(s->Float);
  ASSERT_EQ(dsp->CheckInputType(Spdif()), S_OK);
  EXPECT_TRUE(s->SPDIF);
  EXPECT_FALSE(s->Float);
}

// A refused type must not leave any of its fields behind: the timing of the next buffer divides
// by the stored channel count and sample width.
TEST(DspFilter, RefusedTypeLeavesTheStreamFormatAsItWas) {
  auto dsp = MakeCom<TDCDSPFilter>();
  ASSERT_EQ(dsp->CheckInputType(Pcm(48000, 2, 16)), S_OK);
  // Each bad type fails on a different field: zero channels, a 20-bit width, and 40 channels,
  // which is past the 32-channel limit.
  for (const AM_MEDIA_TYPE& bad : {Pcm(22050, 0, 24), Pcm(8000, 3, 20), Pcm(96000, 40, 32)}) {
    EXPECT_NE(dsp->CheckInputType(bad), S_OK);
    const TDSStream* s = nullptr;
    ASSERT_EQ(dsp->get_StreamInfo(&s), S_OK);
    EXPECT_EQ(s->Channels, 2);
    EXPECT_EQ(s->Bits, 16);
    EXPECT_EQ(s->Frequency, 48000);
  }
}

// A host that calls into the filter while it hears of a new format (setting its callback again,
// checking a type) must not deadlock on the filter's format lock.
class ReentrantCallback final : public com::ComObject<IDCDSPFilterPCMCallBack> {
 public:
  // Calls set_CallBackPCM and CheckInputType from inside MediaTypeChanged, on whichever thread the
  // filter notified from.
  explicit ReentrantCallback(TDCDSPFilter* dsp) : dsp_(dsp) {}
  HRESULT PCMData(void*, int32_t, int32_t*, TDSStream*) override { return S_OK; }
  HRESULT MediaTypeChanged(TDSStream* s) override {
    channels = s->Channels;
    dsp_->set_CallBackPCM(this);
    dsp_->CheckInputType(
        Pcm(static_cast<uint32_t>(s->Frequency), static_cast<uint16_t>(s->Channels), 16));
    ++changes;
    return S_OK;
  }
  HRESULT FlushPCM() override { return S_OK; }
  std::atomic<int> changes{0}, channels{0};

 private:
  TDCDSPFilter* dsp_;
};

TEST(DspFilter, HostMayCallBackIntoTheFilterOnAFormatChange) {
  auto dsp = MakeCom<TDCDSPFilter>();
  auto cb = MakeCom<ReentrantCallback>(dsp.Get());
  dsp->set_CallBackPCM(cb.Get());
  // The promise is shared with the detached thread, so it stays valid even if the test gives up
  // and exits while that thread is stuck.
  auto done = std::make_shared<std::promise<HRESULT>>();
  auto result = done->get_future();
  // Running the check on another thread turns a deadlock into a timeout instead of a hung test.
  std::thread([dsp, done] { done->set_value(dsp->CheckInputType(Pcm(44100, 6, 16))); }).detach();
  if (result.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "the format change deadlocked in the host's callback";
    std::_Exit(1);  // the stuck thread holds the filter; nothing can be cleaned up
  }
  EXPECT_EQ(result.get(), S_OK);
  // The nested check passes the same 6-channel 16-bit format, so it must not notify again; a
  // second notice would make the count 2 or recurse.
  EXPECT_EQ(cb->changes, 1);
  EXPECT_EQ(cb->channels, 6);
}

TEST(DspFilter, DisabledChainLeavesBuffersBitIdentical) {
  // Modules are added but none is enabled, so every buffer must match a graph without the filter.
  Chain c(Pcm(48000, 2, 16));
  c.PlayerChain();
  ASSERT_EQ(c.Connect(), S_OK);
  ASSERT_TRUE(c.Play());
  auto got = c.out->Got();
  ASSERT_EQ(got.size(), 20u);
  // The source's first buffer, regenerated the way the source made it.
  Chain ref(Pcm(48000, 2, 16), 1);
  ComPtr<RecordingRenderer> direct = MakeCom<RecordingRenderer>();
  ref.graph->AddFilter(direct.Get(), "direct");
  ASSERT_EQ(ref.graph->Connect(ref.source->Out(), Pin(direct.Get(), "In").Get()), S_OK);
  ASSERT_TRUE(ref.Play());
  ASSERT_EQ(direct->Got().size(), 1u);
  // Only the first buffer is compared, since the reference graph plays just one buffer.
  EXPECT_EQ(got[0].data, direct->Got()[0].data);
  EXPECT_EQ(got[0].start, 0);
  EXPECT_EQ(got[0].stop, 100'000);
}

// Plays five buffers of `type` with the equalizer on and one band raised by 20 dB.
std::vector<Received> PlayThroughRaisedBand(const AM_MEDIA_TYPE& type, HalvingCallback* cb) {
  Chain c(type, 5);
  c.PlayerChain();
  c.itf->set_EnableFilter(0, kComTrue);
  ComPtr<com::IUnknown> eq;
  EXPECT_EQ(c.itf->get_FilterInterface(0, eq.ReleaseAndGetAddressOf()), S_OK);
  // Every bin from 0 to 1023 is raised, so the change applies whichever bin the 1 kHz tone falls
  // in.
  for (uint16_t bin = 0; bin < 1024; ++bin) eq.As<IDCEqualizer>()->set_Band(0, bin, 100);
  // The callback is set before connecting, so it also hears of the input format.
  if (cb) c.itf->set_CallBackPCM(cb);
  EXPECT_EQ(c.Connect(), S_OK);
  EXPECT_TRUE(c.Play());
  return c.out->Got();
}

TEST(DspFilter, CompressedPassThroughSkipsChainAndCallback) {
  // Runs the raised-band setup on S/PDIF input with the halving callback, on PCM without a
  // callback, and on S/PDIF with no modules, which serves as the untouched reference.
  auto cb = MakeCom<HalvingCallback>();
  auto spdif = PlayThroughRaisedBand(Spdif(), cb.Get());
  EXPECT_EQ(cb->calls, 0);
  // The same bytes declared as PCM are changed by the chain; as S/PDIF they are not.
  auto pcm = PlayThroughRaisedBand(Pcm(48000, 2, 16), nullptr);
  Chain plain(Spdif(), 5);
  ASSERT_EQ(plain.Connect(), S_OK);
  ASSERT_TRUE(plain.Play());
  auto reference = plain.out->Got();
  ASSERT_EQ(spdif.size(), 5u);
  ASSERT_EQ(pcm.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(spdif[i].data, reference[i].data) << i;
    // A halving callback that is never called leaves each duration at the full 10 ms.
    EXPECT_EQ(spdif[i].stop - spdif[i].start, 100'000);
  }
  EXPECT_NE(pcm[4].data, reference[4].data);
}

TEST(DspFilter, DelayShiftsTimeStamps) {
  Chain c(Pcm(48000, 2, 16), 3);
  // A delay of 100 moves every stamp by 1'000'000 units of 100 ns, which is 100 ms, so the delay
  // is given in milliseconds.
  c.itf->set_Delay(100);
  c.itf->set_EnableDelay(kComTrue);
  ASSERT_EQ(c.Connect(), S_OK);
  ASSERT_TRUE(c.Play());
  auto got = c.out->Got();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * 100'000 + 1'000'000);
    EXPECT_EQ(got[i].stop, static_cast<REFERENCE_TIME>(i + 1) * 100'000 + 1'000'000);
  }
}

TEST(DspFilter, CallbackShorteningABufferShortensItsTime) {
  Chain c(Pcm(48000, 2, 16), 3);
  auto cb = MakeCom<HalvingCallback>();
  ASSERT_EQ(c.itf->set_CallBackPCM(cb.Get()), S_OK);
  ASSERT_EQ(c.Connect(), S_OK);
  // The format notice arrives when the input connects, before any buffer flows.
  EXPECT_GE(cb->formatChanges, 1);
  EXPECT_EQ(cb->lastFormat.Frequency, 48000);
  ASSERT_TRUE(c.Play());
  auto got = c.out->Got();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(cb->calls, 3);
  // At 48 kHz stereo 16-bit a buffer is 1920 bytes, so 960 arrive. Half of the 480 frames is 5 ms,
  // which is why the stop is 150'000.
  EXPECT_EQ(got[1].data.size(), static_cast<size_t>(c.source->Stream()->BufferBytes() / 2));
  EXPECT_EQ(got[1].start, 100'000);
  EXPECT_EQ(got[1].stop, 150'000);  // half of the 10 ms buffer
}

TEST(DspFilter, BadIndexesAnswerSFalseAndChangeNothing) {
  auto dsp = MakeCom<TDCDSPFilter>();
  auto itf = dsp.As<IDCDSPFilterInterface>();
  // −1 appends, and so does an index past the end; this is why Equalizer ends up at 0 and
  // Compressor at 1.
  itf->set_AddFilter(-1, ftEqualizer);
  itf->set_AddFilter(5, ftCompressor);  // past the end: appended
  int32_t count = 0;
  itf->get_FilterCount(&count);
  ASSERT_EQ(count, 2);
  TDCFilterType type{};
  const char16_t* name = nullptr;
  BOOL32 b = 0;
  com::IUnknown* unk = nullptr;
  // With a count of 2, index 2 is one past the end and 100 is far past it; each getter and setter
  // answers S_FALSE for them.
  for (int32_t bad : {-1, 2, 100}) {
    EXPECT_EQ(itf->get_FilterType(bad, &type), S_FALSE) << bad;
    EXPECT_EQ(itf->get_FilterName(bad, &name), S_FALSE) << bad;
    EXPECT_EQ(itf->get_EnableFilter(bad, &b), S_FALSE) << bad;
    EXPECT_EQ(itf->set_EnableFilter(bad, kComTrue), S_FALSE) << bad;
    EXPECT_EQ(itf->get_WindowShown(bad, &b), S_FALSE) << bad;
    EXPECT_EQ(itf->set_DeleteFilter(bad), S_FALSE) << bad;
    EXPECT_EQ(itf->get_FilterInterface(bad, &unk), S_FALSE) << bad;
    EXPECT_EQ(itf->set_MoveFilter(0, bad), S_FALSE) << bad;
    EXPECT_EQ(itf->set_MoveFilter(bad, 0), S_FALSE) << bad;
  }
  // Unlike −1, −2 is refused and the count stays at 2.
  EXPECT_EQ(itf->set_AddFilter(-2, ftAmplify), S_FALSE);
  itf->get_FilterCount(&count);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(itf->get_FilterName(0, &name), S_OK);
  EXPECT_EQ(std::u16string(name), u"Equalizer");
  EXPECT_EQ(itf->get_FilterInterface(0, nullptr), E_POINTER);
  // An entry without a module has no interface.
  itf->set_AddFilter(-1, TDCFilterType(7));
  // Type 7 makes an entry with no module, so index 2 exists yet answers E_NOTIMPL instead of
  // S_FALSE.
  EXPECT_EQ(itf->get_FilterInterface(2, &unk), E_NOTIMPL);
  // Moving index 1 to 0 puts Compressor first.
  ASSERT_EQ(itf->set_MoveFilter(1, 0), S_OK);
  itf->get_FilterType(0, &type);
  EXPECT_EQ(type, ftCompressor);
  int32_t version = 0;
  itf->get_FilterVersion(&version);
  EXPECT_EQ(version, 1030);
  EXPECT_EQ(itf->get_EnableBalloonHint(&b), S_FALSE);
  EXPECT_EQ(b, kComFalse);
  void* p = nullptr;
  EXPECT_EQ(dsp.As<IDCDSPFilterVisualInterface>()->get_VisualData(&p, nullptr, nullptr), E_NOTIMPL);
}

TEST(DspFilter, IdentityPinsAndInstances) {
  // The count spans all instances, so the test reads it before creating its own filter and
  // compares against that.
  int32_t before = DSPFilterInstanceCount();
  auto a = MakeCom<TDCDSPFilter>();
  EXPECT_EQ(DSPFilterInstanceCount(), before + 1);
  int32_t instance = 0;
  a->get_Instance(&instance);
  EXPECT_EQ(instance, before + 1);
  EXPECT_FALSE(a.As<IAMStreamSelect>());  // stream switching is off
  CLSID clsid{};
  a->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_DCDSPFilter);

  Chain c(Pcm(48000, 2, 16));
  PIN_INFO info;
  ASSERT_EQ(Pin(c.dsp.Get(), "In")->QueryPinInfo(&info), S_OK);
  info.pFilter->Release();
  // Before connection the input pin is named Input; after Connect it takes the name Audio Track 1.
  EXPECT_EQ(info.achName, "Input");
  ASSERT_EQ(Pin(c.dsp.Get(), "Out")->QueryPinInfo(&info), S_OK);
  info.pFilter->Release();
  EXPECT_EQ(info.achName, "Output");
  ASSERT_EQ(c.Connect(), S_OK);
  ASSERT_EQ(Pin(c.dsp.Get(), "In")->QueryPinInfo(&info), S_OK);
  info.pFilter->Release();
  EXPECT_EQ(info.achName, "Audio Track 1");
  // a makes the count before+1, the Chain's filter makes it before+2, and releasing a brings it
  // back to before+1.
  a.Reset();
  EXPECT_EQ(DSPFilterInstanceCount(), before + 1);  // the chain's own filter remains
}

TEST(DspFilter, RefusesAnotherDspFilterDownstream) {
  Chain c(Pcm(48000, 2, 16));
  auto second = MakeCom<TDCDSPFilter>();
  c.graph->AddFilter(second.Get(), "DSP 2");
  // The input side connects normally; only the link from its output to the second DSP filter's
  // input is refused.
  ASSERT_EQ(c.graph->Connect(c.source->Out(), Pin(c.dsp.Get(), "In").Get()), S_OK);
  EXPECT_TRUE(
      FAILED(c.graph->Connect(Pin(c.dsp.Get(), "Out").Get(), Pin(second.Get(), "In").Get())));
  // Asked directly, CheckConnect on the output side answers E_FAIL for another DSP filter's input
  // pin.
  EXPECT_EQ(c.dsp->CheckConnect(PINDIR_OUTPUT, Pin(second.Get(), "In").Get()), E_FAIL);
  // With the instance limit on, a second filter refuses to sit below the first.
  second.As<IDCDSPFilterInterface>()->set_EnableStreamLimitInstance(kComTrue);
  EXPECT_EQ(second->CheckConnect(PINDIR_INPUT, Pin(c.dsp.Get(), "Out").Get()), E_FAIL);
}

TEST(DspFilter, RunningObjectTableRegistration) {
  Chain c(Pcm(48000, 2, 16));
  ASSERT_EQ(c.itf->set_EnableROT(kComTrue), S_OK);
  // A nonzero cookie means the filter registered itself; 0 means it is not registered.
  uint32_t cookie = c.dsp->RunningObjectTableCookie();
  ASSERT_NE(cookie, 0u);
  // The item name is built from the graph pointer, so the test can look the entry up
  // independently.
  std::string name = TDCDSPFilter::RotItemName(static_cast<IFilterGraph*>(c.graph.Get()));
  EXPECT_TRUE(com::RotLookup(name));
  ASSERT_EQ(c.itf->set_EnableROT(kComFalse), S_OK);
  EXPECT_EQ(c.dsp->RunningObjectTableCookie(), 0u);
  EXPECT_FALSE(com::RotLookup(name));
  // Registered again, then the filter leaves the graph: the entry goes with it.
  c.itf->set_EnableROT(kComTrue);
  EXPECT_TRUE(com::RotLookup(name));
  // Removing the filter from the graph removes its registration without set_EnableROT being
  // called.
  c.graph->RemoveFilter(c.dsp.Get());
  EXPECT_FALSE(com::RotLookup(name));
}

// Stopping from the control thread while buffers stream through the chain never deadlocks.
TEST(DspFilter, StopWhileStreamingNeverDeadlocks) {
  // Start delays of 0 to 1200 µs, cycling every 7 rounds, vary where in the stream Stop lands;
  // every third round also seeks first.
  for (int round = 0; round < 40; ++round) {
    // 1000 buffers keep the source streaming well past the point where Stop is called.
    Chain c(Pcm(48000, 2, 16), 1000);
    c.PlayerChain();
    c.itf->set_EnableFilter(0, kComTrue);
    c.itf->set_EnableFilter(1, kComTrue);
    c.itf->set_EnableFilter(2, kComTrue);
    ASSERT_EQ(c.Connect(), S_OK);
    auto control = c.graph.As<IMediaControl>();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
    if (round % 3 == 0) {
      // A seek flushes the chain while the streaming thread is in it.
      int64_t pos = 0, stop = 0;
      c.graph.As<IMediaSeeking>()->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, &stop,
                                                AM_SEEKING_NoPositioning);
    }
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(control->Stop(), S_OK);
    // A Stop that takes two seconds or more counts as a deadlock for that round.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << round;
  }
}

}  // namespace
}  // namespace tessaro::dsp
