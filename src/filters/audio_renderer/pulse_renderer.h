// The system audio renderer: plays PCM on a PulseAudio server (PipeWire's pulse server too).
//
// Besides IBaseFilter it answers IBasicAudio (volume in hundredths of a decibel, applied as the
// stream's volume on the server) and IReferenceClock: a clock that advances with the audio
// actually played, so a graph that picks it keeps the pictures on the sound.
#pragma once

#include "platform/dshow/interfaces.h"

namespace tessaro::audio {

using com::literals::operator""_guid;

inline constexpr dshow::CLSID CLSID_AudioRenderer = "{79376820-07D0-11CF-A24D-0020AFD79767}"_guid;
inline constexpr char kAudioRendererName[] = "MPC Audio out";
inline constexpr char kAudioInputPinName[] = "Audio Input pin (rendered)";

// How long creating the renderer waits for a server to answer.
inline constexpr int kConnectTimeoutMs = 2000;

// Creates the renderer connected to the default server. Fails with VFW_E_NO_AUDIO_HARDWARE when
// no server answers within kConnectTimeoutMs.
dshow::HRESULT CreateAudioRenderer(dshow::IBaseFilter** out);
// The same for the server at `server` (a PulseAudio address such as "unix:/run/pulse.sock");
// null means the default server.
dshow::HRESULT CreateAudioRenderer(const char* server, dshow::IBaseFilter** out);

}  // namespace tessaro::audio
