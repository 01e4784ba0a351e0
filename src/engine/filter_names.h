// The names the player adds its filters to a graph under, and the module files it loads the
// splitter and decoders from. Tests and benchmarks that build the same graphs use them too.
#pragma once

namespace tessaro {

inline constexpr char kSplitterFilterName[] = "LAV source";
inline constexpr char kVideoDecoderFilterName[] = "LAV Video decoder";
inline constexpr char kAudioDecoderFilterName[] = "LAV Audio decoder";
inline constexpr char kDspFilterName[] = "DSP";
inline constexpr char kVideoRendererFilterName[] = "D2U2 render";
inline constexpr char kAudioRendererFilterName[] = "MPC Audio out";

// Module file names in the filter folder.
inline constexpr char kSplitterModule[] = "LAVSplitter.so";
inline constexpr char kVideoDecoderModule[] = "LAVVideo.so";
inline constexpr char kAudioDecoderModule[] = "LAVAudio.so";

}  // namespace tessaro
