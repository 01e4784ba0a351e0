// The DSP filter's pins, shared by the filter's two units: the streaming path and format checks
// (dsp_filter.cpp) and the switching between input streams (dsp_filter_switching.cpp).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dsp/dsp_filter.h"

namespace tessaro::dsp {

using com::E_INVALIDARG;
using com::FAILED;
using com::REFIID;
using com::S_FALSE;
using com::S_OK;
using com::SUCCEEDED;
using dshow::CBaseInputPin;
using dshow::CBasePin;
using dshow::CPosPassThru;
using dshow::CTransformInputPin;
using dshow::CTransformOutputPin;
using dshow::IBaseFilter;
using dshow::IMediaSeeking;
using dshow::PIN_INFO;
using dshow::REFERENCE_TIME;
using dshow::VFW_E_TYPE_NOT_ACCEPTED;

class TDCDSPFilterInputPin final : public CTransformInputPin {
 public:
  TDCDSPFilterInputPin(TDCDSPFilter* owner, int index, bool blocked)
      : CTransformInputPin(owner, "Input"), Blocked(blocked), fOwner(owner), fIndex(index) {}
  ~TDCDSPFilterInputPin() override { JoinStopper(); }

  // A connected input is named after its stream's language, else by its number.
  HRESULT QueryPinInfo(PIN_INFO* info) override {
    HRESULT hr = CTransformInputPin::QueryPinInfo(info);
    if (SUCCEEDED(hr) && IsConnected()) {
      fOwner->DiscoverLanguages();
      std::string name;
      {
        std::lock_guard lock(fOwner->filterLock_);
        if (static_cast<size_t>(fIndex) < fOwner->fStreamList.size())
          name = CutToUnits(fOwner->fStreamList[static_cast<size_t>(fIndex)].name, 127);
      }
      info->achName = name.empty() ? "Audio Track " + std::to_string(fIndex + 1) : name;
    }
    return hr;
  }

  // A blocked pin refuses its samples. S_FALSE is what makes a sender stop pushing quietly
  // until the next flush or state change; an error would end its stream with an abort event.
  HRESULT Receive(IMediaSample* sample) override {
    if (Blocked) {
      if (fOwner->fEnableForceStopFilter) StopUpstream();
      return S_FALSE;
    }
    return CTransformInputPin::Receive(sample);
  }

  // What reaches a blocked pin stays there: the active stream alone ends, flushes and starts
  // segments downstream. A blocked pin keeps only the base pin's own state.
  HRESULT EndOfStream() override {
    if (Blocked) return S_OK;
    return CTransformInputPin::EndOfStream();
  }
  HRESULT BeginFlush() override {
    if (Blocked) return CBaseInputPin::BeginFlush();  // NOLINT(bugprone-parent-virtual-call)
    return CTransformInputPin::BeginFlush();
  }
  HRESULT EndFlush() override {
    if (Blocked) return CBaseInputPin::EndFlush();  // NOLINT(bugprone-parent-virtual-call)
    return CTransformInputPin::EndFlush();
  }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    if (Blocked)
      return CBasePin::NewSegment(start, stop, rate);  // NOLINT(bugprone-parent-virtual-call)
    return CTransformInputPin::NewSegment(start, stop, rate);
  }

  HRESULT CompleteConnect(IPin* pin) override {
    HRESULT hr = CTransformInputPin::CompleteConnect(pin);
    if (SUCCEEDED(hr)) fOwner->InputConnected(this);
    return hr;
  }

  HRESULT Inactive() override {
    JoinStopper();
    return CTransformInputPin::Inactive();
  }

  // Samples on this pin are refused. Written while the graph is stopped, read by the
  // upstream filter's streaming thread.
  std::atomic<bool> Blocked;

 private:
  friend class TDCDSPFilter;

  // The upstream filter is stopped from a thread of its own: its streaming thread is inside
  // this Receive with its own receive lock held, which its Stop waits for. A sample that arrives
  // while a stop is under way (the graph started the filter again meanwhile) asks for one more.
  void StopUpstream() {
    std::lock_guard lock(stopperMutex_);
    if (stopperBusy_) {
      stopAgain_ = true;
      return;
    }
    if (stopper_.joinable()) stopper_.join();  // the previous stop has finished
    ComPtr<IPin> peer(GetConnected());
    PIN_INFO info;
    if (!peer || FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) return;
    ComPtr<IBaseFilter> upstream = ComPtr<IBaseFilter>::Attach(info.pFilter);
    stopperBusy_ = true;
    stopper_ = std::thread([this, upstream] {
      for (;;) {
        upstream->Stop();
        std::lock_guard done(stopperMutex_);
        if (!stopAgain_) {
          stopperBusy_ = false;
          return;
        }
        stopAgain_ = false;
      }
    });
  }
  void JoinStopper() {
    std::thread t;
    {
      std::lock_guard lock(stopperMutex_);
      t = std::move(stopper_);
    }
    if (t.joinable()) t.join();
  }

  TDCDSPFilter* fOwner;
  int fIndex;  // position in the filter's pin list, and of its stream
  std::mutex stopperMutex_;
  std::thread stopper_;
  bool stopperBusy_ = false;  // under stopperMutex_
  bool stopAgain_ = false;
};

class TDCDSPFilterOutputPin final : public CTransformOutputPin {
 public:
  explicit TDCDSPFilterOutputPin(TDCDSPFilter* owner)
      : CTransformOutputPin(owner, "Output"), fOwner(owner) {}

  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) override {
    CTransformInputPin* in = fOwner->ActiveInputPin();
    if (!in || !in->IsConnected()) return E_INVALIDARG;
    return fOwner->CheckTransform(in->CurrentMediaType(), type);
  }

  // The output carries exactly the input's type, and only a type the input would accept.
  HRESULT SetMediaType(const AM_MEDIA_TYPE& type) override {
    CTransformInputPin* in = fOwner->ActiveInputPin();
    if (!in || !in->IsConnected()) return E_INVALIDARG;
    AM_MEDIA_TYPE offered;
    if (fOwner->GetMediaType(0, &offered) != S_OK || !(offered == type))
      return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = fOwner->CheckInputType(type);
    if (FAILED(hr)) return hr;
    return CTransformOutputPin::SetMediaType(type);
  }

 protected:
  // Position calls go upstream through the input that is active when they are first asked for.
  HRESULT QueryExtraInterface(REFIID iid, void** ppv) override {
    if (iid != IMediaSeeking::kIID) return CTransformOutputPin::QueryExtraInterface(iid, ppv);
    if (!seeking_)
      seeking_ = std::make_unique<CPosPassThru>(static_cast<IPin*>(this), fOwner->ActiveInputPin());
    *ppv = static_cast<IMediaSeeking*>(seeking_.get());
    AddRef();
    return S_OK;
  }

 private:
  TDCDSPFilter* fOwner;
  std::unique_ptr<CPosPassThru> seeking_;
};

}  // namespace tessaro::dsp
