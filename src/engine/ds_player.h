// The player: the one object through which the program plays media. It owns the graph of the
// open file and the filters in it, creates the video renderer, the audio decoder, the audio
// renderer and the DSP filter once, rebuilds the graph for every file, and reports to its
// owner only by posted messages (WM_PLAYER_VOLUME, WM_PLAYER_STATE, WM_PLAYER_OPENED).
//
// Every call is made on the UI thread. Graph events come back through a hidden object on the
// same thread, so nothing here needs a lock.
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dsp/dsp_filter_interfaces.h"
#include "dsp/dsp_interfaces.h"
#include "filters/lav_settings.h"
#include "platform/common/shared_types.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/load_filter.h"
#include "video/video_renderer.h"

class QWindow;

namespace tessaro {

using TDateTime = double;  // days; 1 ms = 1 / 86,400,000
using TIntChangeEvent = std::function<void(int32_t value)>;
using TBoolChangeEvent = std::function<void(bool value)>;

// First equalizer bin of each user band, and the end of the last one.
inline constexpr std::array<uint16_t, 11> EQBandStarts{0,   3,   9,   16,  29,  48,
                                                       100, 141, 280, 559, 1024};

// Module file names in the filter folder.
inline constexpr char kSplitterModule[] = "LAVSplitter.so";
inline constexpr char kVideoDecoderModule[] = "LAVVideo.so";
inline constexpr char kAudioDecoderModule[] = "LAVAudio.so";

class TPlayerEventWindow;

class TDSPlayer {
 public:
  // `screen` receives the player's messages; `tv` is the window the picture goes to; the
  // filter folder path ends in a separator; `subScreen` is handed to the renderer as its
  // subtitle window. Check ErrorMessage afterwards: a text means the player cannot work.
  TDSPlayer(QObject* screen, QWindow* tv, std::string filtersPath, QWindow* subScreen);
  ~TDSPlayer();
  TDSPlayer(const TDSPlayer&) = delete;
  TDSPlayer& operator=(const TDSPlayer&) = delete;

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

  // For tests and diagnostics: the current graph and the renderer.
  dshow::IFilterGraph2* Graph() const { return FGraph.Get(); }
  video::TVideoRenderer* Renderer() const { return renderer_; }
  dshow::IBaseFilter* AudioRendererFilter() const { return DSnd.Get(); }
  // How often the splitter and video decoder modules were loaded from disk.
  int ModuleLoads() const { return moduleLoads_; }

 private:
  void Post(uint32_t msg, intptr_t w, intptr_t l);
  void FillStreamTable();
  bool BuildGraph(const std::string& sourceFile, bool& result);
  void ReleaseGraph();

  bool fPrepare = false;
  QWindow* fSubScreen;
  TDisplayMode fFill = dmFIll;
  TPlayerState fState;
  com::ComPtr<dshow::IBasicAudio> BasicAudio;
  com::ComPtr<dshow::IFilterGraph2> FGraph;
  com::ComPtr<dshow::IMediaSeeking> MediaSeeking;
  com::ComPtr<filters::ILAVFSettings> SplitSetting;
  com::ComPtr<dshow::IMediaEventEx> MediaEvent;
  com::ComPtr<dshow::IMediaControl> MediaControl;
  com::ComPtr<dshow::IAMStreamSelect> StreamSelect;
  com::ComPtr<dsp::IDCDSPFilterInterface> DSP;
  com::ComPtr<filters::ILAVVideoSettings> LAVVCONF;
  com::ComPtr<filters::ILAVAudioSettings> LAVACONF;
  com::ComPtr<dsp::IDCEqualizer> EQ;
  com::ComPtr<dsp::IDCDynamicAmplify> AMP;
  com::ComPtr<dsp::IDCCompressor> COMP;
  com::ComPtr<dshow::IBaseFilter> ieq;
  com::ComPtr<dshow::IBaseFilter> FMadVr;
  com::ComPtr<dshow::IBaseFilter> DVid;
  com::ComPtr<dshow::IBaseFilter> Splt;
  com::ComPtr<dshow::IBaseFilter> DAud;
  com::ComPtr<dshow::IBaseFilter> DSnd;
  com::ComPtr<video::ID2R2> D2U2;
  video::TVideoRenderer* renderer_ = nullptr;  // FMadVr's object, for tests
  int32_t fMute = 0;
  int32_t fVolume = 0;
  int32_t fBrightness = 0, fContrast = 0, fSaturation = 0, fSharpness = 0, fVibrance = 0;
  bool FFullScreen = false;
  double FFrameRate = 1.0;
  dshow::ModuleCache FSpiltHandle;
  dshow::ModuleCache FVideoHandle;
  int moduleLoads_ = 0;
  QObject* FScreenHandle;
  QWindow* fTVHandle;
  std::string FFiltersPath;
  std::string FPlayedFile;
  std::unique_ptr<TPlayerEventWindow> FWindowHandle;
};

// The hidden object that receives the graph's "events are waiting" notifications on the UI
// thread and hands them to the player.
class TPlayerEventWindow final : public QObject, public dshow::INotifyTarget {
 public:
  explicit TPlayerEventWindow(TDSPlayer* player) : player_(player) {}
  void PostGraphEvent(uint32_t message, intptr_t wParam, intptr_t lParam) override;

 protected:
  bool event(QEvent* e) override;

 private:
  TDSPlayer* player_;
};

// The volume in hundredths of a decibel for a volume of 1 ... 100.
int32_t VolumeToHundredthsDb(int32_t v);

}  // namespace tessaro
