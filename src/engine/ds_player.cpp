// The player's calls: opening, transport, position, stream choice, volume, equalizer and picture
// settings. The filters and the graph they act on are made in player_graph.cpp.
#include "engine/ds_player.h"

#include <algorithm>
#include <cmath>

#include "engine/fpu.h"
#include "engine/player_graph.h"
#include "platform/common/units.h"

namespace tessaro {

using namespace dshow;
using com::kComFalse;

// Maps a 1 ... 100 volume to hundredths of a dB at 5000 per decade: 100 gives 0, 50 gives -1505,
// 10 gives -5000, and 1 or less gives the floor of -10000.
int32_t VolumeToHundredthsDb(int32_t v) {
  if (v <= 1) return -10000;
  return static_cast<int32_t>(std::lround(5000.0 * std::log10(v / 100.0)));
}

// ---------------------------------------------------------------- construction

TDSPlayer::TDSPlayer(QObject* screen, QWindow* tv, std::string filtersPath, QWindow* subScreen)
    : fSubScreen(subScreen),
      FScreenHandle(screen),
      fTVHandle(tv),
      FFiltersPath(std::move(filtersPath)),
      impl_(std::make_unique<TImpl>(*this)) {
  impl_->CreateFilters(tv, subScreen);
}

TDSPlayer::~TDSPlayer() {
  // CloseFile still uses impl_ for the cue watch and the media control, so it has to run before
  // impl_ is released.
  CloseFile();
  impl_.reset();
}

void TDSPlayer::Post(uint32_t msg, intptr_t w, intptr_t l) {
  PostMessage(FScreenHandle, msg, w, l);
}

namespace {
// How long OpenFile itself waits for the renderers to cue; most files cue within it.
constexpr uint32_t kOpenCueWaitMs = 20;
}  // namespace

bool TDSPlayer::OpenFile(const std::string& sourceFile) {
  if (impl_->CuePending()) CloseFile();  // the previous open is still cueing
  auto& d2u2 = impl_->D2U2;
  if (d2u2) d2u2->Clear();
  // While fPrepare is set, Play and Pause return at once, so neither can act on a graph that is
  // half built.
  fPrepare = true;
  bool result = false;
  // An exception from BuildGraph counts as a failed open, exactly as a false result does.
  try {
    impl_->BuildGraph(sourceFile, result);
  } catch (...) {
    result = false;
  }
  // The state is cleared before it is set, so a failed open never leaves the old file's flags
  // behind.
  fState = {};
  if (result) fState = {psOpened, psPlayed};
  fPrepare = false;
  if ((!result || NOVIDEO) && d2u2) d2u2->SetLogo();
  if (result) {
    // If the renderers cue within 20 ms, the open completes here. Otherwise the watch completes it
    // later, or FinishPendingOpen does on the next transport call.
    if (impl_->WaitCued(kOpenCueWaitMs))
      FinishOpen();
    else
      impl_->WatchCue();
  }
  return result;
}

void TDSPlayer::FinishOpen() {
  // The graph is left stopped once cueing is done, and the window is then told the video size and
  // the playing state.
  impl_->StopCueWatch();
  if (impl_->MediaControl) impl_->MediaControl->Stop();
  Post(WM_PLAYER_OPENED, RealVideoSize.cx, RealVideoSize.cy);
  Post(WM_PLAYER_STATE, kStatePlaying, 0);
}

void TDSPlayer::FinishPendingOpen() {
  // Only an open whose cue is still pending gets completed, so later transport calls never post
  // WM_PLAYER_OPENED a second time.
  if (impl_->CuePending()) FinishOpen();
}

// ---------------------------------------------------------------- transport

void TDSPlayer::CloseFile() {
  // The cue watch is stopped even without a media control. With no control, the state flags stay
  // as they are.
  impl_->StopCueWatch();
  if (!impl_->MediaControl) return;
  impl_->MediaControl->Stop();
  fState = {};
  impl_->MediaControl.Reset();
}

void TDSPlayer::Play() {
  if (fPrepare) return;
  FinishPendingOpen();
  MaskFPUExceptions();
  if (!impl_->MediaControl) return;
  impl_->MediaControl->Run();
  // Run clears psPaused and sets psPlayed, which is the pair that SetRenderWindow checks to tell
  // whether playback is running.
  fState.Include(psPlayed);
  fState.Exclude(psPaused);
  Post(WM_PLAYER_STATE, kStatePlaying, 0);
}

void TDSPlayer::Pause() {
  if (fPrepare || !impl_->MediaControl) return;
  FinishPendingOpen();
  fState.Include(psPaused);
  impl_->MediaControl->Pause();
  Post(WM_PLAYER_STATE, kStatePaused, 0);
  MaskFPUExceptions();
}

void TDSPlayer::PlayPause() {
  // The choice rests on psPaused alone, so a stopped or freshly opened player goes to Pause.
  if (fState.Has(psPaused))
    Play();
  else
    Pause();
}

void TDSPlayer::Stop() {
  FinishPendingOpen();
  if (impl_->MediaControl) {
    // Pausing first lets the seek to position 1 take effect before Stop, and only psOpened remains
    // set afterwards.
    impl_->MediaControl->Pause();
    SetPosition(1);
    impl_->MediaControl->Stop();
    fState = {psOpened};
    Post(WM_PLAYER_STATE, kStateStopped, 0);
  }
  // The logo is shown even when no graph exists.
  if (impl_->D2U2) impl_->D2U2->SetLogo();
}

int32_t TDSPlayer::GetPosition() {
  if (!impl_->MediaSeeking) return 0;
  int64_t pos = 0;
  impl_->MediaSeeking->GetCurrentPosition(&pos);
  // With FramedTime the position is a frame count and is passed on as it is; otherwise it is in
  // media units and is turned into milliseconds.
  if (FramedTime) return static_cast<int32_t>(pos);
  return static_cast<int32_t>(pos / kUnitsPerMs);
}

void TDSPlayer::SetPosition(int32_t v) {
  if (v < 0) v = 0;
  // A value above Lengths becomes Lengths - 1.
  if (v > Lengths) v = Lengths - 1;
  if (impl_->MediaSeeking) {
    int64_t pos = FramedTime ? v : static_cast<int64_t>(v) * kUnitsPerMs;
    int64_t stop = 0;
    // Seeks to the nearest key frame and leaves the stop position untouched. The position-set
    // message is posted even without a seeking interface.
    impl_->MediaSeeking->SetPositions(&pos,
                                      AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame,
                                      &stop, AM_SEEKING_NoPositioning);
  }
  Post(WM_PLAYER_STATE, kStatePositionSet, 0);
}

TDateTime TDSPlayer::PosToTime(uint64_t pos) const {
  // With FramedTime, pos is multiplied by FFrameRate to give milliseconds: 250 times 40 gives
  // 10000 ms, which is 10000 / 86400000, about 0.000116 of a day.
  double ms =
      FramedTime ? std::round(static_cast<double>(pos) * FFrameRate) : static_cast<double>(pos);
  return ms / kMsPerDay;
}

void TDSPlayer::SelectStream(int32_t strm) {
  if (!impl_->StreamSelect) return;
  // The switching object lives for the length of the Enable call.
  video::TStreamSwitch switching(impl_->renderer);
  impl_->StreamSelect->Enable(strm, AMSTREAMSELECTENABLE_ENABLE);
}

// ---------------------------------------------------------------- volume

void TDSPlayer::SetVolume(int32_t v) {
  if (!impl_->BasicAudio) return;
  // Zero, as SetMute passes it, is clamped to 1, which VolumeToHundredthsDb turns into -10000. A
  // volume equal to the current one neither notifies nor reaches the audio.
  v = std::clamp(v, 1, 100);
  if (v == fVolume) return;
  fVolume = v;
  Post(WM_PLAYER_VOLUME, v, 0);
  impl_->BasicAudio->put_Volume(VolumeToHundredthsDb(v));
}

void TDSPlayer::SetMute(bool mute) {
  if (mute) {
    if (fMute > 0) return;
    // fMute holds the volume to restore, and 0 means not muted, so repeated calls to mute or
    // unmute do nothing.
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
// Stores the value, notifies the listener, then passes the scaled value to the renderer's shader
// constant at `index`.
void SetPicture(video::ID2R2* d2u2, int32_t& field, const TIntChangeEvent& notify, int32_t v,
                int32_t index, float value) {
  field = v;
  if (notify) notify(v);
  if (d2u2) d2u2->SetPSConstant(index, value);
}
}  // namespace

void TDSPlayer::SetBrightness(int32_t v) {
  SetPicture(impl_->D2U2.Get(), fBrightness, OnBrightnessChange, v, 3, v / 100.0f);
}
void TDSPlayer::SetContrast(int32_t v) {
  SetPicture(impl_->D2U2.Get(), fContrast, OnContrastChange, v, 4, v / 100.0f);
}
void TDSPlayer::SetSaturation(int32_t v) {
  // Saturation is offset so that 0 gives 1.0 and -100 gives 0.
  SetPicture(impl_->D2U2.Get(), fSaturation, OnSaturationChange, v, 6, (v + 100) / 100.0f);
}
void TDSPlayer::SetVibrance(int32_t v) {
  SetPicture(impl_->D2U2.Get(), fVibrance, OnVibranceChange, v, 7, v / 100.0f);
}
void TDSPlayer::SetSharpness(int32_t v) {
  SetPicture(impl_->D2U2.Get(), fSharpness, OnSharpnessChange, v, 8, v / 100.0f);
}

// ---------------------------------------------------------------- equalizer and amplifier

int32_t TDSPlayer::getEQBand(uint16_t index) {
  if (!impl_->EQ || index >= 10) return 0;
  int8_t value = 0;
  // A band is read from its first bin on channel 0, and 100 is added: a gain of 0 reads as 100.
  impl_->EQ->get_Band(0, EQBandStarts[index], &value);
  return value + 100;
}

void TDSPlayer::SetEQBand(uint16_t index, int32_t value) {
  if (!impl_->EQ || index >= 10) return;
  const auto gain = static_cast<int8_t>(value - 100);
  // Every bin from this band's start up to the next band's start gets the same gain, so
  // EQBandStarts needs an entry beyond the last band.
  for (uint16_t bin = EQBandStarts[index]; bin < EQBandStarts[index + 1]; ++bin)
    impl_->EQ->set_Band(0, bin, gain);
}

bool TDSPlayer::EQEnable() {
  BOOL32 on = kComFalse;
  if (impl_->EQ) impl_->EQ->get_Enabled(&on);
  return on != 0;
}

void TDSPlayer::SetEQEnable(bool on) {
  if (impl_->EQ) impl_->EQ->set_Enabled(com::ToComBool(on));
}

bool TDSPlayer::AMPEnable() {
  BOOL32 on = kComFalse;
  if (impl_->AMP) impl_->AMP->get_Enabled(&on);
  return on != 0;
}

void TDSPlayer::SetAMPEnable(bool on) {
  if (!impl_->AMP) return;
  impl_->AMP->set_Enabled(com::ToComBool(on));
  // Turning the amplifier on or off does the same to the compressor.
  if (impl_->COMP) impl_->COMP->set_Enabled(com::ToComBool(on));
}

uint32_t TDSPlayer::AMPMAX() {
  uint32_t v = 0;
  if (impl_->AMP) impl_->AMP->get_MaxAmplification(&v);
  return v;
}
void TDSPlayer::SetAMPMAX(uint32_t v) {
  if (impl_->AMP) impl_->AMP->set_MaxAmplification(v);
}
uint32_t TDSPlayer::AMPAttack() {
  uint32_t v = 0;
  if (impl_->AMP) impl_->AMP->get_AttackTime(&v);
  return v;
}
void TDSPlayer::SetAMPAttack(uint32_t v) {
  if (impl_->AMP) impl_->AMP->set_AttackTime(v);
}
uint32_t TDSPlayer::AMPRelease() {
  uint32_t v = 0;
  if (impl_->AMP) impl_->AMP->get_ReleaseTime(&v);
  return v;
}
void TDSPlayer::SetAMPRelease(uint32_t v) {
  if (impl_->AMP) impl_->AMP->set_ReleaseTime(v);
}

// ---------------------------------------------------------------- picture fit and windows

double TDSPlayer::GetAspectRatio() {
  double ar = 0;
  if (impl_->D2U2) impl_->D2U2->GetAspectRatio(&ar);
  return ar;
}

void TDSPlayer::SetFill(TDisplayMode v) {
  // The mode is stored first, and any exception from the renderer is dropped.
  fFill = v;
  try {
    if (impl_->D2U2) impl_->D2U2->SetDisplayMode(v);
  } catch (...) {
  }
}

void TDSPlayer::SetRenderWindow(QWindow* owner) {
  bool paused = false;
  // A running graph is paused while the video window changes, then started again.
  if (fState.Has(psPlayed) && !fState.Has(psPaused)) {
    Pause();
    paused = true;
  }
  if (impl_->D2U2) impl_->D2U2->SetVideoWindow(owner);
  if (paused) Play();
}

void TDSPlayer::Notify(uint32_t) {
  if (!impl_->MediaEvent) return;
  int32_t code = 0;
  intptr_t p1 = 0, p2 = 0;
  // A zero timeout drains every queued event without waiting, and the parameters of each are
  // freed. End of stream leaves only psOpened set and posts kStateEnded.
  while (impl_->MediaEvent->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    impl_->MediaEvent->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) {
      fState = {psOpened};
      Post(WM_PLAYER_STATE, kStateEnded, 0);
    }
  }
}

void TDSPlayer::Kill() {
  if (impl_->D2U2) impl_->D2U2->Kill();
}

}  // namespace tessaro
