/*
 * Tests the FFmpeg-based core used by the filters: the demuxer, the video and audio decoder cores,
 * pixel conversion and the serialized codec-format block. DecodeAll drives one demuxer and both
 * decoders to the end of a file. It rescales each packet's times into units, sends the packet,
 * drains every frame ready after it, and flushes both decoders at the end. The tests compare its
 * counts with what the fixtures contain. They also check stream-table names, failure on bad input,
 * key-frame seeks, pixel output against the ffmpeg command-line tool, and that the codec block
 * round-trips while damaged or out-of-range fields are handled.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "filters/ffmpeg/audio_decoder.h"
#include "filters/ffmpeg/codec_format.h"
#include "filters/ffmpeg/demuxer.h"
#include "filters/ffmpeg/video_decoder.h"
#include "support/fixtures.h"

namespace tessaro::ff {
namespace {

using testing::Fixture;

struct DecodeCounts {
  int videoFrames = 0;
  int64_t audioSamples = 0;
  // Starts true and is cleared once any known video timestamp fails to rise above the previous
  // one.
  bool monotonic = true;
  // Format of the last audio frame received; drainAudio overwrites it for every frame.
  PcmFormat pcm;
};

// Demuxes and decodes the first video and audio stream of a file to the end.
DecodeCounts DecodeAll(const std::string& path) {
  DecodeCounts c;
  std::string err;
  auto dmx = Demuxer::Open(path, &err);
  EXPECT_TRUE(dmx) << err;
  // On an open failure, zeroed counts come back, so the caller's expectations fail instead of
  // dereferencing a null demuxer.
  if (!dmx) return c;
  const StreamDesc *v = nullptr, *a = nullptr;
  // The !v and !a checks keep only the first video and the first audio stream; packets of any
  // other stream are ignored below.
  for (const auto& s : dmx->Streams()) {
    if (s.group == StreamGroup::Video && !v) v = &s;
    if (s.group == StreamGroup::Audio && !a) a = &s;
  }
  std::unique_ptr<VideoDecoderCore> vd;
  std::unique_ptr<AudioDecoderCore> ad;
  if (v) vd = VideoDecoderCore::Create(*v->stream->codecpar, 0, &err);
  if (a) ad = AudioDecoderCore::Create(*a->stream->codecpar, &err);
  auto pkt = MakePacket();
  auto frame = MakeFrame();
  // Starting at INT64_MIN lets the first known timestamp count as rising; frames with
  // AV_NOPTS_VALUE are skipped and never move it.
  int64_t lastVideo = INT64_MIN;
  std::vector<uint8_t> pcm;
  auto drainVideo = [&] {
    // Receive returns 0 while a decoded frame is ready, so each drain empties everything the last
    // Send made available.
    while (vd->Receive(frame.get()) == 0) {
      ++c.videoFrames;
      if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        if (frame->best_effort_timestamp <= lastVideo) c.monotonic = false;
        lastVideo = frame->best_effort_timestamp;
      }
      // Unreferencing releases the frame's buffers so the same frame object can be reused by the
      // next Receive.
      av_frame_unref(frame.get());
    }
  };
  auto drainAudio = [&] {
    while (ad->Receive(frame.get()) == 0) {
      c.pcm = AudioDecoderCore::FormatFor(*frame, ad->Context()->bits_per_raw_sample);
      pcm.clear();
      EXPECT_TRUE(ad->Convert(*frame, c.pcm, pcm));
      // The converted buffer must hold exactly one BlockAlign-sized block per sample frame, with
      // no slack or truncation.
      EXPECT_EQ(pcm.size(), static_cast<size_t>(frame->nb_samples) * c.pcm.BlockAlign());
      c.audioSamples += frame->nb_samples;
      av_frame_unref(frame.get());
    }
  };
  while (dmx->ReadPacket(pkt.get()) >= 0) {
    // Times are rescaled from the stream's own time base to units before sending, so the decoders
    // and the monotonic check all work in one scale.
    AVRational tb = dmx->TimeBase(pkt->stream_index);
    pkt->pts = ToUnits(pkt->pts, tb);
    pkt->dts = ToUnits(pkt->dts, tb);
    pkt->duration = ToUnits(pkt->duration, tb);
    if (vd && pkt->stream_index == v->index) {
      vd->Send(pkt.get());
      drainVideo();
    } else if (ad && pkt->stream_index == a->index) {
      ad->Send(pkt.get());
      drainAudio();
    }
    av_packet_unref(pkt.get());
  }
  // Sending null flushes the decoder, and the drain that follows collects the frames it was still
  // holding; the comma runs both only when that decoder exists.
  if (vd) vd->Send(nullptr), drainVideo();
  if (ad) ad->Send(nullptr), drainAudio();
  return c;
}

TEST(FFmpegCore, GoodFixturesDecodeCompletely) {
  struct Case {
    const char* name;
    int frames;
    bool audio;
    SampleOut sample;
  } cases[] = {
      {"h264_aac.mkv", 50, true, SampleOut::F32}, {"h264_aac.mp4", 50, true, SampleOut::F32},
      {"hevc.mkv", 50, false, SampleOut::S16},    {"vp9_opus.webm", 50, true, SampleOut::F32},
      {"mpeg2.ts", 50, true, SampleOut::S16},     {"tone.mp3", 0, true, SampleOut::F32},
      {"tone.flac", 0, true, SampleOut::S16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = Fixture(c.name);
    std::string err;
    auto dmx = Demuxer::Open(path, &err);
    ASSERT_TRUE(dmx) << err;
    // Duration is in units; dividing by 1e7 compares it with the fixtures' length of 2 seconds.
    EXPECT_NEAR(dmx->Duration() / 1e7, 2.0, 0.1);
    DecodeCounts got = DecodeAll(path);
    // 50 frames in 2 seconds is 25 fps; the audio-only fixtures expect 0.
    EXPECT_EQ(got.videoFrames, c.frames);
    EXPECT_TRUE(got.monotonic);
    if (c.audio) {
      // Encoders add priming and padding; a frame's worth either way.
      EXPECT_NEAR(static_cast<double>(got.audioSamples), 96000, 2200);
      EXPECT_EQ(got.pcm.sample, c.sample);
      EXPECT_EQ(got.pcm.rate, 48000);
    }
  }
}

TEST(FFmpegCore, StreamTableNamesLanguages) {
  std::string err;
  auto dmx = Demuxer::Open(Fixture("langs.mkv"), &err);
  ASSERT_TRUE(dmx) << err;
  const auto& s = dmx->Streams();
  // langs.mkv holds, in order, video, two audio tracks and a subtitle.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].group, StreamGroup::Video);
  EXPECT_EQ(s[1].group, StreamGroup::Audio);
  EXPECT_EQ(s[1].language, "eng");
  EXPECT_EQ(s[1].name, "English [eng] (aac, 48000 Hz, mono)");
  EXPECT_EQ(s[2].name, "Русский [rus] (aac, 44100 Hz, mono)");
  EXPECT_EQ(s[3].group, StreamGroup::Subtitle);
  EXPECT_NE(s[3].name.find("subrip"), std::string::npos);
  EXPECT_NE(s[0].name.find("h264, 320x240, 25 fps"), std::string::npos) << s[0].name;
  // An upper-case code is accepted, and an unknown code gives an empty name rather than an error.
  EXPECT_EQ(LanguageName("RU"), "Русский");
  EXPECT_EQ(LanguageName("xx"), "");
}

TEST(FFmpegCore, BadInputFailsCleanly) {
  std::string err;
  EXPECT_FALSE(Demuxer::Open(Fixture("text.mkv"), &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(Demuxer::Open("/nonexistent/file.mkv", &err));
  // The error message must name the path that failed.
  EXPECT_NE(err.find("/nonexistent/file.mkv"), std::string::npos);
  // Damaged and truncated copies either fail to open or decode what they can without crashing.
  for (const char* name : {"truncated.mkv", "damaged.mkv"}) {
    SCOPED_TRACE(name);
    // A damaged file is only decoded if it opens; the bound of 50 allows no more frames than the
    // good fixtures hold.
    if (Demuxer::Open(Fixture(name), &err)) {
      DecodeCounts c = DecodeAll(Fixture(name));
      EXPECT_LE(c.videoFrames, 50);
    }
  }
}

TEST(FFmpegCore, KeyFrameSeekLandsAtOrBeforeTarget) {
  std::string err;
  for (const char* name : {"h264_aac.mkv", "h264_aac.mp4", "mpeg2.ts"}) {
    SCOPED_TRACE(name);
    auto dmx = Demuxer::Open(Fixture(name), &err);
    ASSERT_TRUE(dmx) << err;
    int video = -1;
    for (const auto& s : dmx->Streams())
      if (s.group == StreamGroup::Video) video = s.index;
    // The targets run backwards (1300 ms, then 500 ms, then 0), so each seek moves back from where
    // the last one left the reader.
    for (int64_t target : {1300 * kUnitsPerMs, 500 * kUnitsPerMs, int64_t{0}}) {
      ASSERT_TRUE(dmx->Seek(target));
      auto pkt = MakePacket();
      // Packets of other streams are skipped until the first video packet after the seek.
      while (dmx->ReadPacket(pkt.get()) >= 0) {
        if (pkt->stream_index == video) break;
        av_packet_unref(pkt.get());
      }
      // Subtracting StartTime makes t relative to the file's start, the same basis as the target.
      int64_t t = ToUnits(pkt->pts, dmx->TimeBase(video)) - dmx->StartTime();
      EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
      // At or before the target (the first key frame when the target precedes it), and no
      // further back than about one group of pictures (at most a second in these fixtures).
      EXPECT_LE(t, std::max<int64_t>(target, 30 * kUnitsPerMs) + kUnitsPerMs);
      EXPECT_GE(t, target - 1100 * kUnitsPerMs);
    }
  }
}

// Our conversions agree with the ffmpeg CLI's own conversion of the same frame.
TEST(FFmpegCore, PixelConversionsMatchTheCli) {
  auto path = Fixture("h264_aac.mkv");
  std::string err;
  auto dmx = Demuxer::Open(path, &err);
  ASSERT_TRUE(dmx);
  const AVStream* st = dmx->Streams()[0].stream;
  auto vd = VideoDecoderCore::Create(*st->codecpar, 1, &err);
  ASSERT_TRUE(vd) << err;
  auto pkt = MakePacket();
  auto frame = MakeFrame();
  bool got = false;
  // Packets are sent until the decoder yields its first frame, since it may need several before it
  // outputs one.
  while (!got && dmx->ReadPacket(pkt.get()) >= 0) {
    if (pkt->stream_index == st->index) {
      vd->Send(pkt.get());
      got = vd->Receive(frame.get()) == 0;
    }
    av_packet_unref(pkt.get());
  }
  // If input ran out before a frame came out, the flush releases one that was held back.
  if (!got) {
    vd->Send(nullptr);
    got = vd->Receive(frame.get()) == 0;
  }
  ASSERT_TRUE(got);
  const int w = frame->width, h = frame->height;

  struct Case {
    PixelOut out;
    const char* cliFormat;
    int bytesPerPixel;  // 0 for NV12
  } cases[] = {
      {PixelOut::NV12, "nv12", 0}, {PixelOut::RGB32, "bgra", 4}, {PixelOut::RGB24, "bgr24", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cliFormat);
    std::string raw = ::testing::TempDir() + "frame." + c.cliFormat;
    // The tool decodes the first frame and converts it to the same raw layout, using bilinear
    // scaling with accurate rounding, into a file in the test temp directory.
    std::string cmd = "ffmpeg -nostdin -v error -y -i '" + path.string() +
                      "' -frames:v 1 -sws_flags bilinear+accurate_rnd -f rawvideo -pix_fmt " +
                      c.cliFormat + " '" + raw + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    std::string cli((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    ImageLayout l = LayoutOf(c.out, w, h);
    std::vector<uint8_t> ours(l.size);
    ASSERT_TRUE(vd->Convert(*frame, c.out, ours.data()));
    int maxDiff = 0;
    // NV12 layouts match byte for byte, so the buffers are compared directly.
    if (c.out == PixelOut::NV12) {
      ASSERT_EQ(cli.size(), l.size);  // even width: no padding
      for (size_t i = 0; i < l.size; ++i)
        maxDiff = std::max(maxDiff, std::abs(ours[i] - static_cast<uint8_t>(cli[i])));
    } else {
      // The tool's rows are packed at w * bytesPerPixel, while ours are stride apart, so only the
      // pixel bytes of each row are compared.
      const int rowBytes = w * c.bytesPerPixel;
      ASSERT_EQ(cli.size(), static_cast<size_t>(rowBytes) * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < rowBytes; ++x) {
          if (c.bytesPerPixel == 4 && x % 4 == 3) continue;  // the fourth byte is unused
          // Our rows are bottom-up.
          int a = ours[static_cast<size_t>(h - 1 - y) * l.stride + x];
          int b = static_cast<uint8_t>(cli[static_cast<size_t>(y) * rowBytes + x]);
          maxDiff = std::max(maxDiff, std::abs(a - b));
        }
    }
    // A difference of 2 allows for rounding between the two conversion paths.
    EXPECT_LE(maxDiff, 2);
  }
  // 321 pixels * 3 bytes = 963, rounded up to the next multiple of 4, which is 964.
  EXPECT_EQ(LayoutOf(PixelOut::RGB24, 321, 2).stride, 964);  // rows padded to 4 bytes
}

TEST(FFmpegCore, CodecFormatRoundTripsAndRejectsDamage) {
  std::string err;
  auto dmx = Demuxer::Open(Fixture("h264_aac.mp4"), &err);
  ASSERT_TRUE(dmx);
  const AVStream* st = dmx->Streams()[0].stream;
  auto block = SerializeCodecFormat(*st->codecpar, st->time_base, st->avg_frame_rate);
  auto back = ParseCodecFormat(block.data(), block.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->par->codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(back->par->width, 320);
  ASSERT_EQ(back->par->extradata_size, st->codecpar->extradata_size);
  EXPECT_EQ(0, memcmp(back->par->extradata, st->codecpar->extradata, back->par->extradata_size));
  EXPECT_TRUE(VideoDecoderCore::Create(*back->par, 1, &err)) << err;

  // A block one byte short, a 10-byte prefix and a null pointer must each be refused.
  EXPECT_FALSE(ParseCodecFormat(block.data(), block.size() - 1));
  EXPECT_FALSE(ParseCodecFormat(block.data(), 10));
  EXPECT_FALSE(ParseCodecFormat(nullptr, 0));
  auto bad = block;
  // Flipping one bit in the first byte must make the block unparseable.
  bad[0] ^= 1;
  EXPECT_FALSE(ParseCodecFormat(bad.data(), bad.size()));

  // Enum fields out of FFmpeg's ranges (offsets into the block's packed header): an unknown
  // stream type or codec is refused, descriptive fields fall back to "not given".
  auto with = [&](size_t offset, int32_t v) {
    // Each call patches a copy, so every case starts from the intact block; the value is written
    // in host byte order.
    auto b = block;
    std::memcpy(b.data() + offset, &v, sizeof v);
    return ParseCodecFormat(b.data(), b.size());
  };
  EXPECT_FALSE(with(12, 77));  // stream type
  EXPECT_FALSE(with(12, -5));
  EXPECT_FALSE(with(16, 0x7FFFFFF0));  // codec id
  struct Field {
    size_t offset;
    int (*read)(const AVCodecParameters&);
    int unspecified;
  } fields[] = {
      {68, [](const AVCodecParameters& p) { return int(p.field_order); }, AV_FIELD_UNKNOWN},
      {72, [](const AVCodecParameters& p) { return int(p.color_range); }, AVCOL_RANGE_UNSPECIFIED},
      {76, [](const AVCodecParameters& p) { return int(p.color_primaries); },
       AVCOL_PRI_UNSPECIFIED},
      {80, [](const AVCodecParameters& p) { return int(p.color_trc); }, AVCOL_TRC_UNSPECIFIED},
      {84, [](const AVCodecParameters& p) { return int(p.color_space); }, AVCOL_SPC_UNSPECIFIED},
      {88, [](const AVCodecParameters& p) { return int(p.chroma_location); },
       AVCHROMA_LOC_UNSPECIFIED},
  };
  for (const auto& f : fields) {
    // Each out-of-range value must still parse, with the field read back as its "unspecified"
    // constant.
    for (int32_t v : {-1, 1000, INT32_MIN}) {
      auto parsed = with(f.offset, v);
      ASSERT_TRUE(parsed) << f.offset;
      EXPECT_EQ(f.read(*parsed->par), f.unspecified) << f.offset << " " << v;
    }
  }
}

}  // namespace
}  // namespace tessaro::ff
