#include "engine/ds_player.h"

#include <QWindow>
#include <algorithm>
#include <cmath>

#include "dsp/dsp_filter.h"
#include "engine/fpu.h"
#include "engine/lav_config.h"
#include "engine/player_messages.h"
#include "filters/audio_renderer/pulse_renderer.h"
#include "platform/dshow/graph.h"
#include "video/stream_switching.h"

namespace tessaro {

using namespace dshow;
using com::ComPtr;
using com::kComFalse;
using com::kComTrue;

namespace {

constexpr char kReinstallMessage[] =
    "Tessaro не может найти файлы, необходимые для работы\r\n"
    "Переустановите программу, скачав с официального сайта";

ComPtr<IPin> FindPin(IBaseFilter* filter, const char* id) {
  ComPtr<IPin> pin;
  if (filter) filter->FindPin(id, pin.ReleaseAndGetAddressOf());
  return pin;
}

}  // namespace

int32_t VolumeToHundredthsDb(int32_t v) {
  if (v <= 1) return -10000;
  return static_cast<int32_t>(std::lround(5000.0 * std::log10(v / 100.0)));
}

// ---------------------------------------------------------------- event window

void TPlayerEventWindow::PostGraphEvent(uint32_t message, intptr_t wParam, intptr_t lParam) {
  PostMessage(this, message, wParam, lParam);
}

bool TPlayerEventWindow::event(QEvent* e) {
  if (e->type() != TMessageEvent::EventType()) return QObject::event(e);
  auto* m = static_cast<TMessageEvent*>(e);
  if (m->Msg == WM_GRAPHNOTIFY) player_->Notify(m->Msg);
  return true;
}

// ---------------------------------------------------------------- construction

TDSPlayer::TDSPlayer(QObject* screen, QWindow* tv, std::string filtersPath, QWindow* subScreen)
    : fSubScreen(subScreen),
      FScreenHandle(screen),
      fTVHandle(tv),
      FFiltersPath(std::move(filtersPath)) {
  FWindowHandle = std::make_unique<TPlayerEventWindow>(this);

  // The video renderer, whose presenter decides the picture path.
  try {
    renderer_ = new video::TVideoRenderer(tv);
    FMadVr = renderer_;
  } catch (...) {
    renderer_ = nullptr;
    return;
  }
  D2U2 = FMadVr.As<video::ID2R2>();
  int32_t path = 1;
  if (D2U2) {
    path = D2U2->SetVideoWindow(tv);
    D2U2->SetSubtitleWindow(subScreen);
  }
  NO_NV12 = path == video::kPathOpenGLNoNV12;
  NO_Direct3D = path == video::kPathSoftware;

  // The audio decoder; without it the program cannot work.
  if (LoadFilterFromFile(FFiltersPath + kAudioDecoderModule, filters::CLSID_LAVAudio, nullptr,
                         DAud.ReleaseAndGetAddressOf()) != S_OK) {
    DAud.Reset();
    ErrorMessage = kReinstallMessage;
    return;
  }

  // The audio renderer; without a sound server the player simply has no audio branch.
  if (FAILED(audio::CreateAudioRenderer(DSnd.ReleaseAndGetAddressOf()))) DSnd.Reset();

  // The DSP filter with the player's chain: equalizer, dynamic amplifier, compressor.
  ieq = new dsp::TDCDSPFilter("Audio DSP Manager");
  DSP = ieq.As<dsp::IDCDSPFilterInterface>();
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
}

TDSPlayer::~TDSPlayer() {
  CloseFile();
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

void TDSPlayer::Post(uint32_t msg, intptr_t w, intptr_t l) {
  PostMessage(FScreenHandle, msg, w, l);
}

// ---------------------------------------------------------------- opening

void TDSPlayer::ReleaseGraph() {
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

bool TDSPlayer::OpenFile(const std::string& sourceFile) {
  if (D2U2) D2U2->Clear();
  fPrepare = true;
  bool result = false;
  try {
    BuildGraph(sourceFile, result);
  } catch (...) {
    result = false;
  }
  fState = {};
  if (result) {
    fState = {psOpened, psPlayed};
    Post(WM_PLAYER_OPENED, RealVideoSize.cx, RealVideoSize.cy);
    Post(WM_PLAYER_STATE, kStatePlaying, 0);
  }
  fPrepare = false;
  if ((!result || NOVIDEO) && D2U2) D2U2->SetLogo();
  return result;
}

// Steps of an open that may end it early; `result` becomes true only when all succeed.
bool TDSPlayer::BuildGraph(const std::string& sourceFile, bool& result) {
  if (fState.Has(psOpened)) CloseFile();
  FPlayedFile = sourceFile;
  ReleaseGraph();

  if (FAILED(CreateFilterGraph(FGraph.ReleaseAndGetAddressOf())) || !FGraph) {
    ErrorMessage = "Could not create the Filtergraph";
    return false;
  }
  const bool firstSplitterLoad = FSpiltHandle.handle == nullptr;
  if (FAILED(LoadFilterFromFile(FFiltersPath + kSplitterModule, filters::CLSID_LAVSplitter,
                                &FSpiltHandle, Splt.ReleaseAndGetAddressOf()))) {
    ErrorMessage = "Could not create the haali check if  splitter is installed and registered.";
    return false;
  }
  if (firstSplitterLoad) ++moduleLoads_;
  FGraph->AddFilter(Splt.Get(), "LAV source");
  if (DSnd) FGraph->AddFilter(DSnd.Get(), "MPC Audio out");
  if (ieq) FGraph->AddFilter(ieq.Get(), "DSP");

  const bool firstVideoLoad = FVideoHandle.handle == nullptr;
  if (FAILED(LoadFilterFromFile(FFiltersPath + kVideoDecoderModule, filters::CLSID_LAVVideo,
                                &FVideoHandle, DVid.ReleaseAndGetAddressOf()))) {
    ErrorMessage =
        "Could not create the haali check if Haali splitter is installed and registered.";
    return false;
  }
  if (firstVideoLoad) ++moduleLoads_;
  LAVVCONF = DVid.As<filters::ILAVVideoSettings>();
  if (LAVVCONF) ConfigureVideoDecoder(LAVVCONF.Get(), NO_Direct3D, NO_NV12);
  FGraph->AddFilter(DVid.Get(), "LAV Video decoder");
  if (DAud) FGraph->AddFilter(DAud.Get(), "LAV Audio decoder");
  if (FMadVr) FGraph->AddFilter(FMadVr.Get(), "D2U2 render");

  MediaEvent = FGraph.As<IMediaEventEx>();
  if (MediaEvent) MediaEvent->SetNotifyWindow(FWindowHandle.get(), WM_GRAPHNOTIFY, 0);
  MaskFPUExceptions();

  SplitSetting = Splt.As<filters::ILAVFSettings>();
  if (SplitSetting) ConfigureSplitter(SplitSetting.Get());

  auto source = Splt.As<IFileSourceFilter>();
  if (!source || source->Load(FPlayedFile, nullptr) != S_OK) {
    ErrorMessage = "Неизвестный формат файла";
    return false;
  }
  StreamSelect = Splt.As<IAMStreamSelect>();
  if (!StreamSelect) return false;
  FillStreamTable();
  MaskFPUExceptions();

  // Video input, audio input, subtitles.
  ComPtr<IPin> splitterVideo = FindPin(Splt.Get(), "Video");
  NOVIDEO = !splitterVideo;
  if (splitterVideo) FGraph->Connect(splitterVideo.Get(), FindPin(DVid.Get(), "In").Get());
  ComPtr<IPin> splitterAudio = FindPin(Splt.Get(), "Audio");
  NOAUDIO = !splitterAudio;
  if (splitterAudio) FGraph->Connect(splitterAudio.Get(), FindPin(DAud.Get(), "In").Get());
  if (ComPtr<IPin> subs = FindPin(Splt.Get(), "Subtitle"))
    FGraph->Connect(subs.Get(), FindPin(FMadVr.Get(), "SubIn").Get());

  // Audio output through the DSP filter to the audio renderer, when there is one.
  if (!NOAUDIO) {
    FGraph->Connect(FindPin(DAud.Get(), "Out").Get(), FindPin(ieq.Get(), "In").Get());
    if (DSnd)
      FGraph->Connect(FindPin(ieq.Get(), "Out").Get(),
                      FindPin(DSnd.Get(), audio::kAudioInputPinName).Get());
  }

  // Video output.
  if (NOVIDEO) {
    RealVideoSize = {1920, 1080};
    if (FMadVr) FGraph->RemoveFilter(FMadVr.Get());
  } else {
    if (LAVVCONF) LAVVCONF->SetHWAccel(3);
    FGraph->Connect(FindPin(DVid.Get(), "Out").Get(), FindPin(FMadVr.Get(), "In").Get());
    video::TSize size;
    if (D2U2 && SUCCEEDED(D2U2->GetVideoSize(&size)) && size.cx > 0 && size.cy > 0)
      RealVideoSize = {size.cx, size.cy};
  }

  MaskFPUExceptions();
  MediaSeeking = FGraph.As<IMediaSeeking>();
  int64_t duration = 0;
  if (MediaSeeking && MediaSeeking->IsFormatSupported(TIME_FORMAT_FRAME) == S_OK) {
    MediaSeeking->SetTimeFormat(TIME_FORMAT_FRAME);
    MediaSeeking->GetRate(&FFrameRate);
    FramedTime = true;
    MediaSeeking->GetDuration(&duration);
    Lengths = static_cast<int32_t>(duration);
    LenDT = std::llround(Lengths * FFrameRate) / 86'400'000.0;
  } else {
    FramedTime = false;
    if (MediaSeeking) MediaSeeking->GetDuration(&duration);
    Lengths = static_cast<int32_t>(duration / 10'000);
    LenDT = Lengths / 86'400'000.0;
  }

  FGraph->SetDefaultSyncSource();
  MediaControl = FGraph.As<IMediaControl>();
  if (!MediaControl) return false;
  MediaControl->StopWhenReady();
  result = true;
  return true;
}

void TDSPlayer::FillStreamTable() {
  uint32_t n = 0;
  StreamSelect->Count(&n);
  StreamsCount = static_cast<int32_t>(std::min<uint32_t>(n, kMaxStreams));
  for (auto& s : Streams) s.active = false;
  bool audioMarked = false;
  for (int32_t i = 0; i < StreamsCount; ++i) {
    std::string name;
    uint32_t group = 0;
    HRESULT hr = StreamSelect->Info(i, nullptr, nullptr, nullptr, &group, &name, nullptr, nullptr);
    TStreamInfo& s = Streams[static_cast<size_t>(i)];
    s.name = name;
    s.mtype = static_cast<int32_t>(group);
    if (s.mtype == 1 && !audioMarked) {
      s.active = true;
      audioMarked = true;
    } else if (s.mtype == 0) {
      s.active = hr == S_OK;
    }
  }
}

// ---------------------------------------------------------------- transport

void TDSPlayer::CloseFile() {
  if (!MediaControl) return;
  MediaControl->Stop();
  fState = {};
  MediaControl.Reset();
}

void TDSPlayer::Play() {
  if (fPrepare) return;
  MaskFPUExceptions();
  if (!MediaControl) return;
  MediaControl->Run();
  fState.Include(psPlayed);
  fState.Exclude(psPaused);
  Post(WM_PLAYER_STATE, kStatePlaying, 0);
}

void TDSPlayer::Pause() {
  if (fPrepare || !MediaControl) return;
  fState.Include(psPaused);
  MediaControl->Pause();
  Post(WM_PLAYER_STATE, kStatePaused, 0);
  MaskFPUExceptions();
}

void TDSPlayer::PlayPause() {
  if (fState.Has(psPaused))
    Play();
  else
    Pause();
}

void TDSPlayer::Stop() {
  if (MediaControl) {
    MediaControl->Pause();
    SetPosition(1);
    MediaControl->Stop();
    fState = {psOpened};
    Post(WM_PLAYER_STATE, kStateStopped, 0);
  }
  if (D2U2) D2U2->SetLogo();
}

int32_t TDSPlayer::GetPosition() {
  if (!MediaSeeking) return 0;
  int64_t pos = 0;
  MediaSeeking->GetCurrentPosition(&pos);
  if (FramedTime) return static_cast<int32_t>(pos);
  return static_cast<int32_t>(pos / 10'000);
}

void TDSPlayer::SetPosition(int32_t v) {
  if (v < 0) v = 0;
  if (v > Lengths) v = Lengths - 1;
  if (MediaSeeking) {
    int64_t pos = FramedTime ? v : static_cast<int64_t>(v) * 10'000;
    int64_t stop = 0;
    MediaSeeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame,
                               &stop, AM_SEEKING_NoPositioning);
  }
  Post(WM_PLAYER_STATE, kStatePositionSet, 0);
}

TDateTime TDSPlayer::PosToTime(uint64_t pos) const {
  double ms =
      FramedTime ? std::round(static_cast<double>(pos) * FFrameRate) : static_cast<double>(pos);
  return ms / 86'400'000.0;
}

void TDSPlayer::SelectStream(int32_t strm) {
  if (!StreamSelect) return;
  video::StreamSwitching = true;
  StreamSelect->Enable(strm, AMSTREAMSELECTENABLE_ENABLE);
  video::StreamSwitching = false;
}

// ---------------------------------------------------------------- volume

void TDSPlayer::SetVolume(int32_t v) {
  if (!BasicAudio) return;
  v = std::clamp(v, 1, 100);
  if (v == fVolume) return;
  fVolume = v;
  Post(WM_PLAYER_VOLUME, v, 0);
  BasicAudio->put_Volume(VolumeToHundredthsDb(v));
}

void TDSPlayer::SetMute(bool mute) {
  if (mute) {
    if (fMute > 0) return;
    fMute = fVolume;
    SetVolume(0);
    if (OnMute) OnMute(true);
  } else {
    if (fMute == 0) return;
    SetVolume(fMute);
    fMute = 0;
    if (OnMute) OnMute(false);
  }
}

// ---------------------------------------------------------------- picture

namespace {
void SetPicture(video::ID2R2* d2u2, int32_t& field, const TIntChangeEvent& notify, int32_t v,
                int32_t index, float value) {
  field = v;
  if (notify) notify(v);
  if (d2u2) d2u2->SetPSConstant(index, value);
}
}  // namespace

void TDSPlayer::SetBrightness(int32_t v) {
  SetPicture(D2U2.Get(), fBrightness, OnBrightnessChange, v, 3, v / 100.0f);
}
void TDSPlayer::SetContrast(int32_t v) {
  SetPicture(D2U2.Get(), fContrast, OnContrastChange, v, 4, v / 100.0f);
}
void TDSPlayer::SetSaturation(int32_t v) {
  SetPicture(D2U2.Get(), fSaturation, OnSaturationChange, v, 6, (v + 100) / 100.0f);
}
void TDSPlayer::SetVibrance(int32_t v) {
  SetPicture(D2U2.Get(), fVibrance, OnVibranceChange, v, 7, v / 100.0f);
}
void TDSPlayer::SetSharpness(int32_t v) {
  SetPicture(D2U2.Get(), fSharpness, OnSharpnessChange, v, 8, v / 100.0f);
}

// ---------------------------------------------------------------- equalizer and amplifier

int32_t TDSPlayer::getEQBand(uint16_t index) {
  if (!EQ || index >= 10) return 0;
  int8_t value = 0;
  EQ->get_Band(0, EQBandStarts[index], &value);
  return value + 100;
}

void TDSPlayer::SetEQBand(uint16_t index, int32_t value) {
  if (!EQ || index >= 10) return;
  const auto gain = static_cast<int8_t>(value - 100);
  for (uint16_t bin = EQBandStarts[index]; bin < EQBandStarts[index + 1]; ++bin)
    EQ->set_Band(0, bin, gain);
}

bool TDSPlayer::EQEnable() {
  BOOL32 on = kComFalse;
  if (EQ) EQ->get_Enabled(&on);
  return on != 0;
}

void TDSPlayer::SetEQEnable(bool on) {
  if (EQ) EQ->set_Enabled(com::ToComBool(on));
}

bool TDSPlayer::AMPEnable() {
  BOOL32 on = kComFalse;
  if (AMP) AMP->get_Enabled(&on);
  return on != 0;
}

void TDSPlayer::SetAMPEnable(bool on) {
  if (!AMP) return;
  AMP->set_Enabled(com::ToComBool(on));
  if (COMP) COMP->set_Enabled(com::ToComBool(on));
}

uint32_t TDSPlayer::AMPMAX() {
  uint32_t v = 0;
  if (AMP) AMP->get_MaxAmplification(&v);
  return v;
}
void TDSPlayer::SetAMPMAX(uint32_t v) {
  if (AMP) AMP->set_MaxAmplification(v);
}
uint32_t TDSPlayer::AMPAttack() {
  uint32_t v = 0;
  if (AMP) AMP->get_AttackTime(&v);
  return v;
}
void TDSPlayer::SetAMPAttack(uint32_t v) {
  if (AMP) AMP->set_AttackTime(v);
}
uint32_t TDSPlayer::AMPRelease() {
  uint32_t v = 0;
  if (AMP) AMP->get_ReleaseTime(&v);
  return v;
}
void TDSPlayer::SetAMPRelease(uint32_t v) {
  if (AMP) AMP->set_ReleaseTime(v);
}

// ---------------------------------------------------------------- picture fit and windows

double TDSPlayer::GetAspectRatio() {
  double ar = 0;
  if (D2U2) D2U2->GetAspectRatio(&ar);
  return ar;
}

void TDSPlayer::SetFill(TDisplayMode v) {
  fFill = v;
  try {
    if (D2U2) D2U2->SetDisplayMode(v);
  } catch (...) {
  }
}

void TDSPlayer::SetRenderWindow(QWindow* owner) {
  bool paused = false;
  if (fState.Has(psPlayed) && !fState.Has(psPaused)) {
    Pause();
    paused = true;
  }
  if (D2U2) D2U2->SetVideoWindow(owner);
  if (paused) Play();
}

void TDSPlayer::Notify(uint32_t) {
  if (!MediaEvent) return;
  int32_t code = 0;
  intptr_t p1 = 0, p2 = 0;
  while (MediaEvent->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    MediaEvent->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) {
      fState = {psOpened};
      Post(WM_PLAYER_STATE, kStateEnded, 0);
    }
  }
}

void TDSPlayer::Kill() {
  if (D2U2) D2U2->Kill();
}

}  // namespace tessaro
