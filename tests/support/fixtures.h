// Media fixtures made with the ffmpeg CLI the first time a test asks for one, and cached in the
// build tree. Safe when several test processes ask at once: each file appears by rename.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tessaro::testing {

// Known names: "h264_aac.mkv", "h264_aac.mp4", "hevc.mkv", "vp9_opus.webm", "mpeg2.ts",
// "tone.mp3", "tone.flac", "two_tones.flac" (500 Hz and 8 kHz), "langs.mkv" (video, eng and rus
// audio, one SRT subtitle stream), "two_tracks.mkv" (10 s, video and two audio tracks: 500 Hz, then
// 3 kHz), "size_up.ts", "size_down.ts" (MPEG-2), "size_up.mkv", "size_down.mkv" (H.264): 2 s at
// 320x240 then 2 s at 1280x720, or the other way round; "aspect_change.mkv",
// "pixfmt_change.mkv" (H.264 320x240: the second part with 4:3 pixels, or in 4:4:4);
// "rate_change_mp2.mkv" (500 Hz at 44.1 kHz stereo, then 3 kHz at 48 kHz mono),
// "rate_change_aac.ts" (500 Hz at 48 kHz mono, then 3 kHz at 44.1 kHz stereo),
// "nonsquare.avi", "truncated.mkv", "damaged.mkv", "text.mkv", "video_only.mkv",
// "h264_1080p.mkv" (benchmark size), "h264_gop5.ts", "h264_gop25.ts", "h264_one_key.ts" (one key
// frame at the start), "h264_aac_one_key.mkv" (3 s, one key frame, B-frames, the video
// starting 21 ms after the AAC sound), "ts_reset.ts" (h264_gop25.ts twice: time stamps
// restart at the join),
// "flv1_mp3.flv", "flv1_mp3_6s.flv", "vp8_vorbis.webm", "tone.wav",
// "quiet_tone.flac" (20 s of 1 kHz at -40 dBFS), "h264_aac_8s.mkv",
// "three_audio_subs.mkv" (8 s, video, three audio tracks, SRT subtitles), "short_audio_60s.mkv"
// (a minute of video at a high bitrate whose audio ends after 2 s), "huge_times.mkv" (time
// stamps that overflow 100-ns units), "two_languages.mkv" (10 s, audio only: 500 Hz tagged rus,
// then 3 kHz tagged eng), "preview_16x9.mkv", "preview_4x3.mkv", "preview_235.mkv"
// (6 s of H.264 at 320x180, 320x240 and 470x200, a key frame on every second, the hue turning
// 90 degrees a second). Fails the calling test when ffmpeg cannot make it.
std::filesystem::path Fixture(const std::string& name);

// How many video frames ffprobe decodes from `file` (its first video stream); -1 on failure.
int64_t ProbedVideoFrames(const std::filesystem::path& file);

}  // namespace tessaro::testing
