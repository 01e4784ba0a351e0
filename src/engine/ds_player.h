// The player: the one object through which the program plays media. It owns the graph of the
// open file and the filters in it, creates the video renderer, the audio decoder, the audio
// renderer and the DSP filter once, rebuilds the graph for every file, and reports to its
// owner only by posted messages (WM_PLAYER_VOLUME, WM_PLAYER_STATE, WM_PLAYER_OPENED).
//
// Every call is made on the UI thread. Graph events, and the end of a slow open's cue, come back
// on the same thread, so nothing here needs a lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/player_messages.h"
#include "engine/player_types.h"
#include "platform/common/shared_types.h"

class QObject;
class QWindow;

namespace tessaro {

using TDateTime = double;  // days
inline constexpr double kMsPerDay = 86'400'000.0;
using TIntChangeEvent = std::function<void(int32_t value)>;
using TBoolChangeEvent = std::function<void(bool value)>;

// First equalizer bin of each user band, and the end of the last one.
inline constexpr std::array<uint16_t, 11> EQBandStarts{0,   3,   9,   16,  29,  48,
                                                       100, 141, 280, 559, 1024};

class TDSPlayer {
 public:
  // `screen` receives the player's messages; `tv` is the window the picture goes to; the
  // filter folder path ends in a separator; `subScreen` is handed to the renderer as its
  // subtitle window. Check ErrorMessage afterwards: a text means the player cannot work.
  TDSPlayer(QObject* screen, QWindow* tv, std::string filtersPath, QWindow* subScreen);
  ~TDSPlayer();
  TDSPlayer(const TDSPlayer&) = delete;
  TDSPlayer& operator=(const TDSPlayer&) = delete;

  // Builds the graph of `sourceFile` and cues it. False, with ErrorMessage, when the file cannot
  // be played; nothing is posted then. True when the graph is built: State() is at once
  // {psOpened, psPlayed}, and WM_PLAYER_OPENED (picture size) then WM_PLAYER_STATE
  // (kStatePlaying) are posted once the renderers have cued, with the graph stopped. OpenFile
  // waits for that only briefly: a slower cue (a stream that takes long to deliver its first
  // frame) ends on the UI thread's event loop, after at most 10 s, so the window stays
  // responsive. Play, Pause or Stop before then cut the cue short and post both messages first;
  // CloseFile or the next OpenFile drop it without a message.
  bool OpenFile(const std::string& sourceFile);
  void CloseFile();
  void Play();
  void Pause();
  void PlayPause();
  void Stop();

  int32_t GetPosition();
  void SetPosition(int32_t v);
  TDateTime PosToTime(uint64_t pos) const;
  TDateTime GetPosTime() { return PosToTime(static_cast<uint64_t>(GetPosition())); }

  void SelectStream(int32_t strm);

  void SetVolume(int32_t v);
  int32_t Volume() const { return fVolume; }
  void SetMute(bool mute);
  bool Mute() const { return fMute > 0; }

  void SetBrightness(int32_t v);
  void SetContrast(int32_t v);
  void SetSaturation(int32_t v);
  void SetSharpness(int32_t v);
  void SetVibrance(int32_t v);
  int32_t Brightness() const { return fBrightness; }
  int32_t Contrast() const { return fContrast; }
  int32_t Saturation() const { return fSaturation; }
  int32_t Sharpness() const { return fSharpness; }
  int32_t Vibrance() const { return fVibrance; }

  int32_t getEQBand(uint16_t index);
  void SetEQBand(uint16_t index, int32_t value);
  bool EQEnable();
  void SetEQEnable(bool on);
  bool AMPEnable();
  void SetAMPEnable(bool on);
  uint32_t AMPMAX();
  void SetAMPMAX(uint32_t v);
  uint32_t AMPAttack();
  void SetAMPAttack(uint32_t v);
  uint32_t AMPRelease();
  void SetAMPRelease(uint32_t v);

  double GetAspectRatio();
  double AspectRatio() { return GetAspectRatio(); }
  void SetFill(TDisplayMode v);
  TDisplayMode Fill() const { return fFill; }
  void SetRenderWindow(QWindow* owner);
  bool FullScreen() const { return FFullScreen; }
  void SetFullScreen(bool v) { FFullScreen = v; }
  TPlayerState State() const { return fState; }
  void SetState(TPlayerState s) { fState = s; }
  const std::string& PlayedFile() const { return FPlayedFile; }

  // Graph event handler: called on the UI thread when the graph has events queued.
  void Notify(uint32_t message);
  // Stops the renderer's drawing for good; the program is about to close.
  void Kill();

  TBoolChangeEvent OnMute;
  TIntChangeEvent OnBrightnessChange, OnContrastChange, OnSaturationChange, OnSharpnessChange,
      OnVibranceChange;

  // Read by the owner.
  bool NO_NV12 = false;
  bool NO_Direct3D = false;
  bool NOVIDEO = false;
  bool NOAUDIO = false;
  int32_t StreamsCount = 0;
  std::array<TStreamInfo, kMaxStreams> Streams;
  std::string ErrorMessage;
  bool FramedTime = false;
  struct {
    int32_t cx = 1920, cy = 1080;
  } RealVideoSize;
  int32_t Lengths = 0;
  TDateTime LenDT = 0;

 private:
  // The filters, the graph of the open file and the code that builds it (player_graph.h).
  struct TImpl;
  friend struct TPlayerTestAccess;

  void Post(uint32_t msg, intptr_t w, intptr_t l);
  // Ends the open's cue: stops the graph and posts WM_PLAYER_OPENED and WM_PLAYER_STATE.
  void FinishOpen();
  // Play, Pause and Stop act on a finished open; one still cueing is finished first.
  void FinishPendingOpen();

  bool fPrepare = false;  // OpenFile is building the graph: Play and Pause do nothing
  QWindow* fSubScreen;
  TDisplayMode fFill = dmFIll;
  TPlayerState fState;
  int32_t fMute = 0;  // the volume saved while muted, 0 when not muted
  int32_t fVolume = 0;
  int32_t fBrightness = 0, fContrast = 0, fSaturation = 0, fSharpness = 0, fVibrance = 0;
  bool FFullScreen = false;
  double FFrameRate = 1.0;  // milliseconds per frame when FramedTime
  QObject* FScreenHandle;   // the owner that receives the player's messages
  QWindow* fTVHandle;
  std::string FFiltersPath;
  std::string FPlayedFile;
  std::unique_ptr<TImpl> impl_;
};

// The volume in hundredths of a decibel for a volume of 1 ... 100.
int32_t VolumeToHundredthsDb(int32_t v);

}  // namespace tessaro
