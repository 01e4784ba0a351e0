// Filters without pins that answer one of the interfaces the DSP filter's language discovery
// reads, for the discovery's tests.
#pragma once

#include <string>
#include <vector>

#include "dsp/stream_language.h"
#include "platform/dshow/base_filter.h"

namespace tessaro::dsp::fakes {

using namespace tessaro::dshow;

// Reports no pins at all, so a fake built on it offers only the interfaces it adds itself.
class NoPins : public CBaseFilter {
 public:
  using CBaseFilter::CBaseFilter;
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
};

// One track of the fake's list; type takes the same values as TrackElement::Type, such as
// kTrackTypeAudio.
struct Track {
  uint8_t type;
  std::u16string code;
  std::u16string name;
  bool enabled = false;
};

class TrackInfoFilter final : public ComExtend<NoPins, ITrackInfo> {
 public:
  explicit TrackInfoFilter(std::vector<Track> tracks)
      : ComExtend("tracks", CLSID{}), tracks_(std::move(tracks)) {}
  uint32_t GetTrackCount() override { return static_cast<uint32_t>(tracks_.size()); }
  // An index past the list returns false. Up to four units of the code are copied and the rest are
  // zero-filled, so u"RUS" gives R, U, S, 0.
  BOOL32 GetTrackInfo(uint32_t t, TrackElement* e) override {
    if (t >= tracks_.size()) return kComFalse;
    e->Type = tracks_[t].type;
    e->Enabled = ToComBool(tracks_[t].enabled);
    for (size_t i = 0; i < 4; ++i)
      e->Language[i] = i < tracks_[t].code.size() ? tracks_[t].code[i] : 0;
    return kComTrue;
  }
  BOOL32 GetTrackExtendedInfo(uint32_t, void*) override { return kComFalse; }
  std::u16string GetTrackCodecID(uint32_t) override { return {}; }
  std::u16string GetTrackName(uint32_t t) override { return tracks_[t].name; }

 private:
  // Indexed directly by the track number the caller passes.
  std::vector<Track> tracks_;
};

}  // namespace tessaro::dsp::fakes
