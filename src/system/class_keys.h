// The two per-user class keys: they identify the program's video and audio file types and also
// hold its settings and, under the video key, the resume positions.
#pragma once

#include <string_view>

namespace tessaro {

inline constexpr std::string_view kVideoClassKey =
    "HKEY_CURRENT_USER\\Software\\Classes\\Tessaro.Video";
inline constexpr std::string_view kAudioClassKey =
    "HKEY_CURRENT_USER\\Software\\Classes\\Tessaro.Audio";
inline constexpr std::string_view kBreaksKey =
    "HKEY_CURRENT_USER\\Software\\Classes\\Tessaro.Video\\Breaks";

}  // namespace tessaro
