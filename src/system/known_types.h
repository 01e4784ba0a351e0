// The file types the player knows: which files the playlist takes, which filters the open dialog
// offers, and which types can be associated with the program.
#pragma once

#include <array>
#include <string_view>

namespace tessaro {

struct MediaType {
  std::string_view Ext;   // without the dot, lower case
  std::string_view Desc;  // shown as it stands in both UI languages
};

// Video types, for the ProgID "Tessaro.Video".
inline constexpr std::array<MediaType, 42> VideoTypes{{
    {"3gp", "3GP контейнер"},
    {"asf", "ASF видеопоток"},
    {"avchd", "AVCHD контейнер"},
    {"avci", "AVCI контейнер"},
    {"avcs", "AVCS контейнер"},
    {"avi", "AVI контейнер"},
    {"avs", "AVS"},
    {"bink", "Bink video"},
    {"cavsvideo", "Видеостандарт Китая"},
    {"divx", "Divx видеозапись"},
    {"dv", "DV видеозапись"},
    {"flv", "Flash видео"},
    {"gif", "Animated GIF"},
    {"hdv", "HDV видео"},
    {"heic", "HEVC видео"},
    {"heics", "HEICS контейнер"},
    {"heif", "HEVC видео"},
    {"heifs", "HEIFS контейнер"},
    {"hevc", "HEVC видео"},
    {"matroska", "Matroska видео"},
    {"m1v", "Mpeg1 видео"},
    {"m2v", "Mpeg2 видео"},
    {"m2ts", "Mpeg2 поток"},
    {"m4v", "Mpeg4 видео"},
    {"mkv", "Matroska видео"},
    {"mod", "Видео с камеры"},
    {"mov", "MPEG4/QuickTime видео"},
    {"mp4", "MPEG4/QuickTime видео"},
    {"mpg", "MPEG2 видеопоток"},
    {"mpeg", "MPEG2 видеопоток"},
    {"mpegts", "MPEG2 TS видеопоток"},
    {"mpeg-ts", "MPEG2 TS видеопоток"},
    {"mts", "MPEG4 TS видеопоток"},
    {"rm", "Real media"},
    {"str", "PlayStation video"},
    {"ts", "MPEG2\\4 TS видеопоток"},
    {"tp", "MPEG2\\4 TS видеопоток"},
    {"vcr", "Запись видео"},
    {"vob", "MPEG2 DVD видеопоток"},
    {"wmv", "Windows Media Video"},
    {"webm", "WEBM видео"},
    {"xmv", "Windows Media X"},
}};

// Audio types, for the ProgID "Tessaro.Audio"; the playlist type is the last row.
inline constexpr std::array<MediaType, 27> AudioTypes{{
    {"3ga", "3GP контейнер"},
    {"3gpp", "3GP контейнер"},
    {"aac", "ADTS AAC аудиопоток"},
    {"ac3", "AC-3 аудиопоток"},
    {"aiff", "Аудио IFF"},
    {"alaw", "PCM аудио A-law"},
    {"amr", "3GPP AMR аудио"},
    {"ape", "Monkeys Audio"},
    {"awb", "AMR Wide audio"},
    {"caf", "Apple CAF аудиоформат"},
    {"dts", "DTS аудиопоток"},
    {"dtshd", "DTS-HD аудиопоток"},
    {"eac3", "E-AC-3 аудиопоток"},
    {"flac", "FLAC аудиозапись"},
    {"m4a", "M4A аудиозапись"},
    {"mp3", "MPEG2/3 аудиозапись"},
    {"mpc", "Musepack"},
    {"mpc8", "Musepack SV8"},
    {"ogg", "OGG Аудио"},
    {"ra", "Real audio"},
    {"spx", "Speex audio"},
    {"tta", "TTA (Trueaudio)"},
    {"wav", "Waveform Audio"},
    {"wv", "WavePack аудиозапись"},
    {"xa", "PlayStation аудиозапись"},
    {"xwma", "Windows Media X audio"},
    {"m3u", "M3U Плейлист"},
}};

// True when the name ends, case-insensitively, in "." plus an extension of either table.
bool IsMediaFile(std::string_view name);

}  // namespace tessaro
