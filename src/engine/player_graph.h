// Inside the player: the filters it creates once, the graph of the open file, and the code that
// creates the former and builds the latter. Only the engine and its tests include this.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "dsp/dsp_filter_interfaces.h"
#include "dsp/dsp_interfaces.h"
#include "engine/ds_player.h"
#include "filters/lav_settings.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/load_filter.h"
#include "video/video_renderer.h"

namespace tessaro {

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

struct TDSPlayer::TImpl {
  explicit TImpl(TDSPlayer& owner);
  // Releases the graph, then the filters, the renderer last.
  ~TImpl();
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  // The renderer, the audio decoder, the audio renderer and the DSP filter with its chain.
  // Without the audio decoder the player cannot work: ErrorMessage says so.
  void CreateFilters(QWindow* tv, QWindow* subScreen);
  // Steps of an open that may end it early; `result` becomes true only when all succeed.
  bool BuildGraph(const std::string& sourceFile, bool& result);
  void ReleaseGraph();
  void FillStreamTable();
  // Waits up to `ms` for the cue that ends an open: true once the renderers hold their first
  // samples (or there is no graph to cue).
  bool WaitCued(uint32_t ms);
  // Watches, on the UI thread, a cue that outlasted OpenFile; the player's FinishOpen ends it.
  void WatchCue();
  bool CuePending() const { return cueWatch.isActive(); }
  void StopCueWatch() { cueWatch.stop(); }
  // Makes a filter from a module in the filter folder, loading the module on first use;
  // on failure ErrorMessage becomes `failure`.
  bool LoadModuleFilter(const char* module, const com::CLSID& clsid, dshow::ModuleCache& cache,
                        com::ComPtr<dshow::IBaseFilter>& filter, const char* failure);

  TDSPlayer& player;
  std::unique_ptr<TPlayerEventWindow> FWindowHandle;

  // Made once, serving every file.
  com::ComPtr<dshow::IBaseFilter> FMadVr;     // our own video renderer filter
  com::ComPtr<video::ID2R2> D2U2;             // FMadVr's control interface
  video::TVideoRenderer* renderer = nullptr;  // FMadVr's object
  com::ComPtr<dshow::IBaseFilter> DAud;       // the audio decoder
  com::ComPtr<filters::ILAVAudioSettings> LAVACONF;
  com::ComPtr<dshow::IBaseFilter> DSnd;  // the audio renderer, absent without a sound server
  com::ComPtr<dshow::IBasicAudio> BasicAudio;
  com::ComPtr<dshow::IBaseFilter> ieq;  // the DSP filter
  com::ComPtr<dsp::IDCDSPFilterInterface> DSP;
  com::ComPtr<dsp::IDCEqualizer> EQ;
  com::ComPtr<dsp::IDCDynamicAmplify> AMP;
  com::ComPtr<dsp::IDCCompressor> COMP;

  // The graph of the open file.
  com::ComPtr<dshow::IFilterGraph2> FGraph;
  com::ComPtr<dshow::IMediaSeeking> MediaSeeking;
  com::ComPtr<dshow::IMediaEventEx> MediaEvent;
  com::ComPtr<dshow::IMediaControl> MediaControl;
  com::ComPtr<dshow::IAMStreamSelect> StreamSelect;
  com::ComPtr<dshow::IBaseFilter> Splt;  // the splitter, the graph's source
  com::ComPtr<filters::ILAVFSettings> SplitSetting;
  com::ComPtr<dshow::IBaseFilter> DVid;  // the video decoder
  com::ComPtr<filters::ILAVVideoSettings> LAVVCONF;
  dshow::ModuleCache FSpiltHandle;  // the splitter module, loaded once
  dshow::ModuleCache FVideoHandle;  // the video decoder module, loaded once
  int moduleLoads = 0;              // how often either module was loaded from disk
  // Loads the splitter and video decoder modules (and the libraries they bring) in the background
  // once the filters are made, so that the first open finds them in memory.
  std::thread moduleWarmup;

  QTimer cueWatch;  // polls a cue that outlasted OpenFile
  std::chrono::steady_clock::time_point cueDeadline;
};

}  // namespace tessaro
