#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

namespace tessaro::testing {
namespace fs = std::filesystem;

namespace {

fs::path FixtureDir() {
  if (const char* d = std::getenv("TESSARO_FIXTURE_DIR")) return d;
#ifdef TESSARO_FIXTURE_DIR
  return TESSARO_FIXTURE_DIR;
#else
  return fs::temp_directory_path() / "tessaro-fixtures";
#endif
}

// Inputs shared by several fixtures: moving colour bars with a frame counter, and a 1 kHz tone.
const std::string kVideo = "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 ";
const std::string kTone = "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2 ";

std::string PreviewClip(const char* size) {
  return std::string("-f lavfi -i testsrc2=size=") + size +
         ":rate=25:duration=6 -vf hue=h=90*t -c:v libx264 -g 25 -keyint_min 25 "
         "-x264-params scenecut=0 -pix_fmt yuv420p ";
}

const std::map<std::string, std::string>& Recipes() {
  static const std::map<std::string, std::string> r = {
      {"h264_aac.mkv", kVideo + kTone + "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -ac 2 "},
      {"h264_aac.mp4", kVideo + kTone + "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -ac 2 "},
      {"video_only.mkv", kVideo + "-c:v libx264 -g 25 -pix_fmt yuv420p "},
      {"hevc.mkv", kVideo + "-c:v libx265 -x265-params log-level=none -g 25 -pix_fmt yuv420p "},
      {"vp9_opus.webm",
       kVideo + kTone + "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -c:a libopus "},
      {"mpeg2.ts", kVideo + kTone + "-c:v mpeg2video -g 12 -c:a mp2 "},
      {"tone.mp3", kTone + "-c:a libmp3lame -b:a 128k "},
      {"tone.flac", kTone + "-c:a flac "},
      {"two_tones.flac",
       "-f lavfi -i 'aevalsrc=0.15*sin(2*PI*500*t)+0.15*sin(2*PI*8000*t):s=48000:d=4' "
       "-c:a flac "},
      {"nonsquare.avi",
       "-f lavfi -i testsrc2=size=352x288:rate=25:duration=1 -vf setsar=16/11 "
       "-c:v mpeg4 -g 12 "},
      {"h264_gop5.ts", kVideo + kTone + "-c:v libx264 -g 5 -pix_fmt yuv420p -c:a aac -ac 2 "},
      {"h264_gop25.ts", kVideo + kTone + "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -ac 2 "},
      {"h264_one_key.ts", kVideo + kTone +
                              "-c:v libx264 -g 1000 -x264-params scenecut=0 -pix_fmt yuv420p "
                              "-c:a aac -ac 2 "},
      // A single key frame (the GOP outlasts the clip), B-frames, AAC sound: the video starts
      // after the sound, 3 s.
      {"h264_aac_one_key.mkv",
       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 "
       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 "
       "-c:v libx264 -g 250 -bf 2 -x264-params scenecut=0 -pix_fmt yuv420p -c:a aac "},
      {"flv1_mp3.flv", kVideo + kTone + "-c:v flv1 -c:a libmp3lame -ar 44100 "},
      {"flv1_mp3_6s.flv",
       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=6 "
       "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=6 -c:v flv1 -c:a libmp3lame "},
      {"vp8_vorbis.webm", kVideo + kTone +
                              "-c:v libvpx -deadline realtime -cpu-used 8 -g 25 "
                              "-c:a libvorbis "},
      {"tone.wav", kTone + "-c:a pcm_s16le "},
      // A 1 kHz tone 40 dB below full scale, long enough to hear a gain stage settle.
      {"quiet_tone.flac", "-f lavfi -i 'aevalsrc=0.01*sin(2*PI*1000*t):s=48000:d=20' -c:a flac "},
      // Time stamps beyond what 100-ns units can hold (two million million seconds in).
      {"huge_times.mkv", kVideo + kTone +
                             "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac "
                             "-output_ts_offset 2000000000000 "},
      {"h264_aac_8s.mkv",
       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=8 "
       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=8 "
       "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac "},
      // Audio that ends after 2 s of a minute of video, at a high video bitrate.
      {"short_audio_60s.mkv",
       "-f lavfi -i testsrc2=size=640x480:rate=25:duration=60 "
       "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
       "-c:v mpeg4 -q:v 1 -g 25 -c:a aac "},
      {"two_tracks.mkv",
       "-f lavfi -i testsrc2=size=320x240:rate=25:duration=10 "
       "-f lavfi -i sine=frequency=500:sample_rate=48000:duration=10 "
       "-f lavfi -i sine=frequency=3000:sample_rate=48000:duration=10 "
       "-map 0:v -map 1:a -map 2:a -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -ac 2 "},
      // Six seconds whose hue turns a quarter circle per second, key frames exactly on each
      // second: every key frame looks unlike its neighbours. 16:9, 4:3 and 2.35:1.
      {"preview_16x9.mkv", PreviewClip("320x180")},
      {"preview_4x3.mkv", PreviewClip("320x240")},
      {"preview_235.mkv", PreviewClip("470x200")},
      {"h264_1080p.mkv",
       "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -c:v libx264 "
       "-preset veryfast -g 50 -pix_fmt yuv420p "},
      // Audio only: a 500 Hz track tagged Russian, then a 3 kHz one tagged English.
      {"two_languages.mkv",
       "-f lavfi -i sine=frequency=500:sample_rate=48000:duration=10 "
       "-f lavfi -i sine=frequency=3000:sample_rate=48000:duration=10 "
       "-map 0:a -map 1:a -c:a aac -ac 2 -metadata:s:a:0 language=rus "
       "-metadata:s:a:1 language=eng "},
  };
  return r;
}

bool Run(const std::string& cmd) {
  return std::system(cmd.c_str()) == 0;
}

void CopyPrefix(const fs::path& from, const fs::path& to, double fraction, bool scramble) {
  std::ifstream in(from, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (scramble) {
    // Overwrite bytes through the middle of the file, past the headers.
    for (size_t i = data.size() / 3; i < data.size() * 2 / 3; i += 97)
      data[i] = static_cast<char>(i * 31);
  } else {
    data.resize(static_cast<size_t>(data.size() * fraction));
  }
  std::ofstream(to, std::ios::binary) << data;
}

// Parts encoded one after another into transport streams, each continuing the time stamps of
// the one before, then joined byte for byte (and remuxed when `muxer` is not mpegts): a stream
// whose format changes where the parts meet.
bool JoinParts(const std::vector<std::string>& parts, const fs::path& dir, const fs::path& out,
               const std::string& muxer) {
  std::string joined;
  std::vector<fs::path> files;
  double offset = 0;
  bool ok = true;
  for (size_t i = 0; ok && i < parts.size(); ++i) {
    files.push_back(dir /
                    (".tmp-" + std::to_string(::getpid()) + "-part" + std::to_string(i) + ".ts"));
    ok = Run("ffmpeg -nostdin -v error -y " + parts[i] + "-muxdelay 0 -muxpreload 0 " +
             "-output_ts_offset " + std::to_string(offset) + " -f mpegts '" +
             files.back().string() + "'");
    offset += 2.08;  // each part lasts 2 s; a little more keeps the parts' times apart
    joined += (i ? "|" : "") + files.back().string();
  }
  if (ok)
    ok = Run("ffmpeg -nostdin -v error -y -i 'concat:" + joined + "' -c copy -f " + muxer + " '" +
             out.string() + "'");
  for (const auto& f : files) fs::remove(f);
  return ok;
}

std::string Picture(const char* size, const char* codec) {
  // One bit rate for both sizes, so that a seek that estimates positions from it lands right.
  return std::string("-f lavfi -i testsrc2=size=") + size + ":rate=25:duration=2 -c:v " + codec +
         " -g 25 -pix_fmt yuv420p -b:v 2M -minrate 2M -maxrate 2M -bufsize 1M ";
}

std::string Tone(int hz, int rate, int channels, const char* codec) {
  return "-f lavfi -i sine=frequency=" + std::to_string(hz) +
         ":sample_rate=" + std::to_string(rate) + ":duration=2 -ac " + std::to_string(channels) +
         " -ar " + std::to_string(rate) + " -c:a " + codec + " ";
}

}  // namespace

fs::path Fixture(const std::string& name) {
  fs::path dir = FixtureDir();
  fs::create_directories(dir);
  fs::path target = dir / name;
  if (fs::exists(target)) return target;
  fs::path tmp = dir / (".tmp-" + std::to_string(::getpid()) + "-" + name);

  bool ok = false;
  if (name == "truncated.mkv") {
    CopyPrefix(Fixture("h264_aac.mkv"), tmp, 0.5, false);
    ok = true;
  } else if (name == "damaged.mkv") {
    CopyPrefix(Fixture("h264_aac.mkv"), tmp, 1.0, true);
    ok = true;
  } else if (name == "text.mkv") {
    std::ofstream(tmp) << "This is a plain text file with a media file's name.\n";
    ok = true;
  } else if (name == "langs.mkv") {
    fs::path srt = dir / (".tmp-" + std::to_string(::getpid()) + "-subs.srt");
    std::ofstream(srt) << "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n";
    ok = Run("ffmpeg -nostdin -v error -y " + kVideo +
             "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
             "-f lavfi -i sine=frequency=880:sample_rate=44100:duration=2 -i '" +
             srt.string() +
             "' -map 0:v -map 1:a -map 2:a -map 3:s -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac "
             "-c:s srt -metadata:s:a:0 language=eng -metadata:s:a:1 language=rus "
             "-metadata:s:s:0 language=eng -f matroska '" +
             tmp.string() + "'");
    fs::remove(srt);
  } else if (name == "three_audio_subs.mkv") {
    fs::path srt = dir / (".tmp-" + std::to_string(::getpid()) + "-subs8.srt");
    std::ofstream(srt) << "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n"
                          "2\n00:00:06,000 --> 00:00:07,000\nTwo\n\n";
    ok =
        Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=8 "
            "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=8 "
            "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=8 "
            "-f lavfi -i sine=frequency=880:sample_rate=44100:duration=8 -i '" +
            srt.string() +
            "' -map 0:v -map 1:a -map 2:a -map 3:a -map 4:s -c:v libx264 -g 25 -pix_fmt yuv420p "
            "-c:a aac -c:s srt -f matroska '" +
            tmp.string() + "'");
    fs::remove(srt);
  } else if (name == "ts_reset.ts") {
    // Two recordings joined: the second one's time stamps start again from the first one's.
    std::ifstream in(Fixture("h264_gop25.ts"), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(tmp, std::ios::binary) << data << data;
    ok = true;
  } else if (name == "size_up.ts" || name == "size_down.ts") {
    const char* codec = "mpeg2video";  // a new sequence header where the parts meet
    std::vector<std::string> parts = {Picture("320x240", codec), Picture("1280x720", codec)};
    if (name == "size_down.ts") std::swap(parts[0], parts[1]);
    ok = JoinParts(parts, dir, tmp, "mpegts");
  } else if (name == "size_up.mkv" || name == "size_down.mkv") {
    const char* codec = "libx264";  // a new SPS where the parts meet
    std::vector<std::string> parts = {Picture("320x240", codec), Picture("1280x720", codec)};
    if (name == "size_down.mkv") std::swap(parts[0], parts[1]);
    ok = JoinParts(parts, dir, tmp, "matroska");
  } else if (name == "aspect_change.mkv" || name == "pixfmt_change.mkv") {
    // Same size; the second part has wider pixels, or full chroma.
    std::string second = Picture("320x240", "libx264");
    if (name == "aspect_change.mkv")
      second.insert(second.find(" -c:v"), " -vf setsar=4/3");
    else
      second.replace(second.find("yuv420p"), 7, "yuv444p");
    ok = JoinParts({Picture("320x240", "libx264"), second}, dir, tmp, "matroska");
  } else if (name == "rate_change_mp2.mkv") {
    // Every MP2 frame states its own rate and channels, so the change survives the remux.
    ok = JoinParts({Tone(500, 44100, 2, "mp2"), Tone(3000, 48000, 1, "mp2")}, dir, tmp, "matroska");
  } else if (name == "rate_change_aac.ts") {
    ok = JoinParts({Tone(500, 48000, 1, "aac"), Tone(3000, 44100, 2, "aac")}, dir, tmp, "mpegts");
  } else if (auto it = Recipes().find(name); it != Recipes().end()) {
    std::string ext = fs::path(name).extension().string().substr(1);
    std::string muxer = ext == "mkv" ? "matroska" : ext == "ts" ? "mpegts" : ext;
    ok = Run("ffmpeg -nostdin -v error -y " + it->second + "-f " + muxer + " '" + tmp.string() +
             "'");
  } else {
    ADD_FAILURE() << "unknown fixture " << name;
    return target;
  }
  if (!ok) {
    ADD_FAILURE() << "ffmpeg could not make fixture " << name;
    fs::remove(tmp);
    return target;
  }
  fs::rename(tmp, target);
  return target;
}

int64_t ProbedVideoFrames(const std::filesystem::path& file) {
  const std::string cmd =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 '" +
      file.string() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return -1;
  long long n = -1;
  if (std::fscanf(f, "%lld", &n) != 1) n = -1;
  ::pclose(f);
  return n;
}

}  // namespace tessaro::testing
