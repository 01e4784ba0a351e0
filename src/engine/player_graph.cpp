/*
 * Creates the player's long-lived filters, builds and releases the graph of each opened file, and
 * passes graph notifications to the player on the UI thread. CreateFilters runs once and makes the
 * renderer, the audio decoder, the audio renderer and the DSP chain, which every graph then
 * reuses. BuildGraph makes a new graph, loads the splitter and the video decoder from their
 * modules, connects the splitter through the decoders to the renderers, and starts the cue with a
 * pause. Notifications reach the hidden event object, which posts them to itself and hands them to
 * the player's Notify. A cue that outlasts OpenFile is polled by a timer until it completes or its
 * deadline passes; then the player's FinishOpen ends it.
 */
#include "engine/player_graph.h"

#include <dlfcn.h>

#include <QWindow>
#include <algorithm>
#include <array>
#include <cmath>

#include "dsp/dsp_filter.h"
#include "engine/filter_names.h"
#include "engine/fpu.h"
#include "engine/lav_config.h"
#include "engine/player_texts.h"
#include "filters/audio_renderer/pulse_renderer.h"
#include "platform/common/units.h"
#include "platform/dshow/graph.h"

namespace tessaro {

using namespace dshow;
using com::ComPtr;
using com::kComFalse;

namespace {

// The period of the timer that polls an unfinished cue. Each tick makes one zero-wait state query.
constexpr int kCuePollMs = 20;

// Returns an empty pointer when the filter is null or has no pin with that id, so callers can
// chain it without checks.
ComPtr<IPin> FindPin(IBaseFilter* filter, const char* id) {
  ComPtr<IPin> pin;
  if (filter) filter->FindPin(id, pin.ReleaseAndGetAddressOf());
  return pin;
}

}  // namespace

// ---------------------------------------------------------------- event window

void TPlayerEventWindow::PostGraphEvent(uint32_t message, intptr_t wParam, intptr_t lParam) {
  // Posting queues the notification on this object, so Notify runs later from the UI thread's
  // event loop rather than inside the graph's call.
  PostMessage(this, message, wParam, lParam);
}

bool TPlayerEventWindow::event(QEvent* e) {
  // Only message events carrying WM_GRAPHNOTIFY reach the player. Other message events are
  // consumed here, and every other event type goes to QObject.
  if (e->type() != TMessageEvent::EventType()) return QObject::event(e);
  auto* m = static_cast<TMessageEvent*>(e);
  if (m->Msg == WM_GRAPHNOTIFY) player_->Notify(m->Msg);
  return true;
}

// ---------------------------------------------------------------- the filters made once

TDSPlayer::TImpl::TImpl(TDSPlayer& owner)
    : player(owner), FWindowHandle(std::make_unique<TPlayerEventWindow>(&owner)) {
  cueWatch.setInterval(kCuePollMs);
  // Each tick ends the open once the renderers hold their first samples or once the deadline set
  // by WatchCue has passed, whichever comes first.
  cueWatch.callOnTimeout([this] {
    if (WaitCued(0) || std::chrono::steady_clock::now() >= cueDeadline) player.FinishOpen();
  });
}

void TDSPlayer::TImpl::CreateFilters(QWindow* tv, QWindow* subScreen) {
  // The video renderer, whose presenter decides the picture path.
  try {
    // If the renderer cannot be made, nothing else is created and ErrorMessage stays empty, so
    // FMadVr and D2U2 stay null.
    renderer = new video::TVideoRenderer(tv);
    FMadVr = renderer;
  } catch (...) {
    renderer = nullptr;
    return;
  }
  D2U2 = FMadVr.As<video::ID2R2>();
  // Without the control interface the path keeps its default, and both flags below are derived
  // from that default.
  int32_t path = 1;
  if (D2U2) {
    path = D2U2->SetVideoWindow(tv);
    D2U2->SetSubtitleWindow(subScreen);
  }
  player.NO_NV12 = path == video::kPathOpenGLNoNV12;
  player.NO_Direct3D = path == video::kPathSoftware;

  // The audio decoder; without it the program cannot work.
  if (LoadFilterFromFile(player.FFiltersPath + kAudioDecoderModule, filters::CLSID_LAVAudio,
                         nullptr, DAud.ReleaseAndGetAddressOf()) != S_OK) {
    // Returning here leaves the audio renderer and the DSP filter unmade, so they stay null as
    // well.
    DAud.Reset();
    player.ErrorMessage = kReinstallMessage;
    return;
  }

  // The audio renderer; without a sound server the player simply has no audio branch.
  if (FAILED(audio::CreateAudioRenderer(DSnd.ReleaseAndGetAddressOf()))) DSnd.Reset();

  // The DSP filter with the player's chain: equalizer, dynamic amplifier, compressor.
  ieq = new dsp::TDCDSPFilter("Audio DSP Manager");
  DSP = ieq.As<dsp::IDCDSPFilterInterface>();
  // The chain is rebuilt from empty at indices 0, 1 and 2, and each stage starts disabled. The
  // same itf is reused: ReleaseAndGetAddressOf drops the previous interface before each query.
  DSP->set_RemoveAllFilters();
  ComPtr<com::IUnknown> itf;
  DSP->set_AddFilter(0, dsp::ftEqualizer);
  if (SUCCEEDED(DSP->get_FilterInterface(0, itf.ReleaseAndGetAddressOf())))
    EQ = itf.As<dsp::IDCEqualizer>();
  if (EQ) EQ->set_Enabled(kComFalse);
  DSP->set_AddFilter(1, dsp::ftDynamicAmplify);
  if (SUCCEEDED(DSP->get_FilterInterface(1, itf.ReleaseAndGetAddressOf())))
    AMP = itf.As<dsp::IDCDynamicAmplify>();
  if (AMP) {
    AMP->set_MaxAmplification(22000);
    AMP->set_Enabled(kComFalse);
  }
  DSP->set_AddFilter(2, dsp::ftCompressor);
  if (SUCCEEDED(DSP->get_FilterInterface(2, itf.ReleaseAndGetAddressOf())))
    COMP = itf.As<dsp::IDCCompressor>();
  if (COMP) {
    COMP->set_ThresholdDB(-22.0f);
    COMP->set_GainDB(8.0f);
    COMP->set_Enabled(kComFalse);
  }

  if (DSnd) BasicAudio = DSnd.As<IBasicAudio>();
  LAVACONF = DAud.As<filters::ILAVAudioSettings>();
  if (LAVACONF) ConfigureAudioDecoder(LAVACONF.Get());

  // Loading a module takes tens of milliseconds; done here, beside the window's start, it is off
  // the first open, whose own load then finds the module in memory. A module that fails to load
  // is reported by that load. The handles are kept: modules are never unloaded.
  moduleWarmup = std::thread([paths = std::array{player.FFiltersPath + kSplitterModule,
                                                 player.FFiltersPath + kVideoDecoderModule}] {
    // A dlopen that fails returns null and is ignored here.
    for (const std::string& file : paths) dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  });
}

TDSPlayer::TImpl::~TImpl() {
  // The warm-up thread is joined first, because destroying a joinable std::thread terminates the
  // program.
  if (moduleWarmup.joinable()) moduleWarmup.join();
  // No graph event may reach the hidden object once it is gone.
  if (MediaEvent) MediaEvent->SetNotifyWindow(nullptr, 0, 0);
  FWindowHandle.reset();
  ReleaseGraph();
  // Then everything else; the renderer last, after every graph that held it is gone.
  LAVACONF.Reset();
  EQ.Reset();
  AMP.Reset();
  COMP.Reset();
  DSP.Reset();
  ieq.Reset();
  BasicAudio.Reset();
  DSnd.Reset();
  DAud.Reset();
  D2U2.Reset();
  FMadVr.Reset();
}

// ---------------------------------------------------------------- the graph of a file

void TDSPlayer::TImpl::ReleaseGraph() {
  // Notifications are detached before any interface is released, so no post arrives for a graph
  // being torn down. The graph itself goes last, after every interface queried from it.
  if (MediaEvent) MediaEvent->SetNotifyWindow(nullptr, 0, 0);
  MediaSeeking.Reset();
  MediaEvent.Reset();
  MediaControl.Reset();
  Splt.Reset();
  DVid.Reset();
  StreamSelect.Reset();
  SplitSetting.Reset();
  LAVVCONF.Reset();
  FGraph.Reset();
}

bool TDSPlayer::TImpl::LoadModuleFilter(const char* module, const com::CLSID& clsid,
                                        ModuleCache& cache, ComPtr<IBaseFilter>& filter,
                                        const char* failure) {
  // This is read before the load, because a successful load fills cache.handle. moduleLoads
  // therefore counts only the first successful load of each module; a failed first load is not
  // counted.
  const bool firstLoad = cache.handle == nullptr;
  if (FAILED(LoadFilterFromFile(player.FFiltersPath + module, clsid, &cache,
                                filter.ReleaseAndGetAddressOf()))) {
    player.ErrorMessage = failure;
    return false;
  }
  if (firstLoad) ++moduleLoads;
  return true;
}

bool TDSPlayer::TImpl::BuildGraph(const std::string& sourceFile, bool& result) {
  TDSPlayer& p = player;
  // An open file is closed first. Then any leftover graph, such as one from an open that failed
  // midway, is released.
  if (p.fState.Has(psOpened)) p.CloseFile();
  // This is set before anything can fail, so FPlayedFile names the file even after a failed open.
  p.FPlayedFile = sourceFile;
  ReleaseGraph();

  if (FAILED(CreateFilterGraph(FGraph.ReleaseAndGetAddressOf())) || !FGraph) {
    p.ErrorMessage = kNoGraphMessage;
    return false;
  }
  if (!LoadModuleFilter(kSplitterModule, filters::CLSID_LAVSplitter, FSpiltHandle, Splt,
                        kNoSplitterMessage))
    return false;
  FGraph->AddFilter(Splt.Get(), kSplitterFilterName);
  // The shared audio renderer and DSP filter join every graph, even one that turns out to have no
  // audio stream.
  if (DSnd) FGraph->AddFilter(DSnd.Get(), kAudioRendererFilterName);
  if (ieq) FGraph->AddFilter(ieq.Get(), kDspFilterName);

  if (!LoadModuleFilter(kVideoDecoderModule, filters::CLSID_LAVVideo, FVideoHandle, DVid,
                        kNoVideoDecoderMessage))
    return false;
  LAVVCONF = DVid.As<filters::ILAVVideoSettings>();
  if (LAVVCONF) ConfigureVideoDecoder(LAVVCONF.Get(), p.NO_Direct3D, p.NO_NV12);
  FGraph->AddFilter(DVid.Get(), kVideoDecoderFilterName);
  if (DAud) FGraph->AddFilter(DAud.Get(), kAudioDecoderFilterName);
  if (FMadVr) FGraph->AddFilter(FMadVr.Get(), kVideoRendererFilterName);

  MediaEvent = FGraph.As<IMediaEventEx>();
  // Notifications are routed to the event object before the file loads, so events raised while
  // building are delivered.
  if (MediaEvent) MediaEvent->SetNotifyWindow(FWindowHandle.get(), WM_GRAPHNOTIFY, 0);
  MaskFPUExceptions();

  SplitSetting = Splt.As<filters::ILAVFSettings>();
  if (SplitSetting) ConfigureSplitter(SplitSetting.Get());

  auto source = Splt.As<IFileSourceFilter>();
  if (!source || source->Load(p.FPlayedFile, nullptr) != S_OK) {
    p.ErrorMessage = kUnknownFormatMessage;
    return false;
  }
  StreamSelect = Splt.As<IAMStreamSelect>();
  // Without stream selection the open fails, and ErrorMessage keeps whatever it held before.
  if (!StreamSelect) return false;
  FillStreamTable();
  MaskFPUExceptions();

  // Video input, audio input, subtitles.
  ComPtr<IPin> splitterVideo = FindPin(Splt.Get(), "Video");
  p.NOVIDEO = !splitterVideo;
  // This is true if either the video or the audio connected; a file whose video connects but whose
  // audio does not still opens.
  bool decoded = false;  // some stream found its decoder
  if (splitterVideo)
    decoded |= SUCCEEDED(FGraph->Connect(splitterVideo.Get(), FindPin(DVid.Get(), "In").Get()));
  ComPtr<IPin> splitterAudio = FindPin(Splt.Get(), "Audio");
  p.NOAUDIO = !splitterAudio;
  if (splitterAudio)
    decoded |= SUCCEEDED(FGraph->Connect(splitterAudio.Get(), FindPin(DAud.Get(), "In").Get()));
  // A graph that renders nothing would never complete: the open fails instead.
  if (!decoded) {
    p.ErrorMessage = kNoDecoderMessage;
    return false;
  }
  if (ComPtr<IPin> subs = FindPin(Splt.Get(), "Subtitle"))
    FGraph->Connect(subs.Get(), FindPin(FMadVr.Get(), "SubIn").Get());

  // Audio output through the DSP filter to the audio renderer, when there is one.
  if (!p.NOAUDIO) {
    FGraph->Connect(FindPin(DAud.Get(), "Out").Get(), FindPin(ieq.Get(), "In").Get());
    if (DSnd)
      FGraph->Connect(FindPin(ieq.Get(), "Out").Get(),
                      FindPin(DSnd.Get(), audio::kAudioInputPinName).Get());
  }

  // Video output.
  if (p.NOVIDEO) {
    // With no video, the size resets and the renderer leaves the graph. With video, the size
    // changes only when the renderer reports positive dimensions; otherwise the earlier value
    // stays.
    p.RealVideoSize = {1920, 1080};
    if (FMadVr) FGraph->RemoveFilter(FMadVr.Get());
  } else {
    if (LAVVCONF) LAVVCONF->SetHWAccel(3);
    FGraph->Connect(FindPin(DVid.Get(), "Out").Get(), FindPin(FMadVr.Get(), "In").Get());
    video::TSize size;
    if (D2U2 && SUCCEEDED(D2U2->GetVideoSize(&size)) && size.cx > 0 && size.cy > 0)
      p.RealVideoSize = {size.cx, size.cy};
  }

  MaskFPUExceptions();
  MediaSeeking = FGraph.As<IMediaSeeking>();
  int64_t duration = 0;
  // In frame format, Lengths is a frame count and LenDT multiplies it by FFrameRate, the
  // milliseconds per frame. For example, 1500 frames at 40 ms give 60000 ms, and 60000 / 86400000
  // ≈ 0.000694 days.
  if (MediaSeeking && MediaSeeking->IsFormatSupported(TIME_FORMAT_FRAME) == S_OK) {
    MediaSeeking->SetTimeFormat(TIME_FORMAT_FRAME);
    MediaSeeking->GetRate(&p.FFrameRate);
    p.FramedTime = true;
    MediaSeeking->GetDuration(&duration);
    p.Lengths = static_cast<int32_t>(duration);
    p.LenDT = std::llround(p.Lengths * p.FFrameRate) / kMsPerDay;
  } else {
    p.FramedTime = false;
    if (MediaSeeking) MediaSeeking->GetDuration(&duration);
    // Otherwise the duration is divided into milliseconds and truncated by the int32_t cast, and
    // LenDT is that value over kMsPerDay.
    p.Lengths = static_cast<int32_t>(duration / kUnitsPerMs);
    p.LenDT = p.Lengths / kMsPerDay;
  }

  FGraph->SetDefaultSyncSource();
  MediaControl = FGraph.As<IMediaControl>();
  if (!MediaControl) return false;
  // The cue starts here; the player waits for it only briefly (see OpenFile).
  MediaControl->Pause();
  result = true;
  return true;
}

bool TDSPlayer::TImpl::WaitCued(uint32_t ms) {
  OAFilterState state = State_Stopped;
  // GetState returns S_OK only once the state change has completed within ms; any other code means
  // the graph is not cued yet. A missing MediaControl counts as cued, so the timer ends at its
  // next tick.
  return !MediaControl || MediaControl->GetState(static_cast<int32_t>(ms), &state) == S_OK;
}

void TDSPlayer::TImpl::WatchCue() {
  // The deadline is taken from now, so each call restarts the full kStopWhenReadyTimeoutMs window.
  cueDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWhenReadyTimeoutMs);
  cueWatch.start();
}

void TDSPlayer::TImpl::FillStreamTable() {
  uint32_t n = 0;
  StreamSelect->Count(&n);
  // The count is clamped to kMaxStreams, so streams past the array's end are not listed.
  player.StreamsCount = static_cast<int32_t>(std::min<uint32_t>(n, kMaxStreams));
  // Every entry is cleared, including those beyond StreamsCount, so no stream from the previous
  // file stays active.
  for (auto& s : player.Streams) s.active = false;
  bool audioMarked = false;
  for (int32_t i = 0; i < player.StreamsCount; ++i) {
    std::string name;
    uint32_t group = 0;
    HRESULT hr = StreamSelect->Info(i, nullptr, nullptr, nullptr, &group, &name, nullptr, nullptr);
    TStreamInfo& s = player.Streams[static_cast<size_t>(i)];
    s.name = name;
    s.mtype = static_cast<int32_t>(group);
    // Only the first stream of group 1 is marked active. A stream of group 0 is active when Info
    // returned S_OK, and streams of any other group stay inactive.
    if (s.mtype == 1 && !audioMarked) {
      s.active = true;
      audioMarked = true;
    } else if (s.mtype == 0) {
      s.active = hr == S_OK;
    }
  }
}

}  // namespace tessaro
