/*
 * Tests turning an audio media type into a PulseAudio sample format and channel map, and the
 * AudioClock that smooths the renderer's time toward the audio's. Each accepted type must give its
 * sample format and frame size, a byte rate of frame size times sample rate, and a map with as
 * many channels as the format. The clock tests step system time through Drive, passing an audio
 * time or none. They check that the clock follows the system while no audio flows, never goes
 * back, changes pace by at most a tenth while it catches up, then runs at the audio's rate.
 */
#include <gtest/gtest.h>

#include <vector>

#include "filters/audio_renderer/audio_clock.h"
#include "filters/audio_renderer/pulse_format.h"

namespace tessaro::audio {
namespace {

using namespace dshow;

// Block align is channels times container bytes, so 2 channels of 32 bits give 8 bytes and 352800
// bytes a second; the subtype is set to the same GUID as SubFormat.
MediaType Extensible(uint16_t channels, uint16_t bits, uint16_t validBits, uint32_t mask,
                     const GUID& subFormat) {
  WAVEFORMATEXTENSIBLE x{};
  x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  x.Format.nChannels = channels;
  x.Format.nSamplesPerSec = 44100;
  x.Format.wBitsPerSample = bits;
  x.Format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  x.Format.nAvgBytesPerSec = 44100u * x.Format.nBlockAlign;
  x.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  x.Samples.wValidBitsPerSample = validBits;
  x.dwChannelMask = mask;
  x.SubFormat = subFormat;
  MediaType mt;
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = subFormat;
  mt.SetFormat(FORMAT_WaveFormatEx, x);
  return mt;
}

TEST(PulseFormat, SampleFormatsAndSizes) {
  struct Case {
    MediaType type;
    pa_sample_format_t format;
    uint32_t frameBytes;
  };
  // Frame bytes come from the container size, not the valid bits: the 24-valid-bit extensible case
  // keeps 32-bit containers, so 2 × 4 = 8 bytes.
  const Case cases[] = {
      {MakePcmType(8000, 1, 8, false), PA_SAMPLE_U8, 1},
      {MakePcmType(44100, 2, 16, false), PA_SAMPLE_S16LE, 4},
      {MakePcmType(96000, 2, 24, false), PA_SAMPLE_S24LE, 6},
      {MakePcmType(48000, 2, 32, false), PA_SAMPLE_S32LE, 8},
      {MakePcmType(48000, 6, 32, true), PA_SAMPLE_FLOAT32LE, 24},
      {Extensible(2, 32, 24, 0x3, KSDATAFORMAT_SUBTYPE_PCM), PA_SAMPLE_S24_32LE, 8},
      {Extensible(2, 32, 32, 0x3, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), PA_SAMPLE_FLOAT32LE, 8},
  };
  for (const Case& c : cases) {
    PulseFormat f;
    ASSERT_TRUE(ToPulseFormat(c.type, &f)) << c.format;
    EXPECT_EQ(f.sample.format, c.format);
    EXPECT_EQ(f.frameBytes, c.frameBytes);
    // For 16-bit stereo at 44100 Hz this is 4 × 44100 = 176400.
    EXPECT_EQ(f.bytesPerSec, c.frameBytes * f.sample.rate);
    EXPECT_EQ(f.map.channels, f.sample.channels);
  }
}

TEST(PulseFormat, RefusesWhatThePinCannotPlay) {
  MediaType badAlign = MakePcmType(48000, 2, 16, false);
  // Offset 12 follows wFormatTag, nChannels, nSamplesPerSec and nAvgBytesPerSec; 3 disagrees with
  // the 4 that 2 channels of 16 bits need.
  badAlign.format[12] = 3;  // nBlockAlign
  MediaType video = MakePcmType(48000, 2, 16, false);
  video.majortype = MEDIATYPE_Video;
  MediaType noFormat = MakePcmType(48000, 2, 16, false);
  // Ten bytes cannot hold a whole WAVEFORMATEX.
  noFormat.format.resize(10);
  MediaType shortExtensible = Extensible(2, 16, 16, 0x3, KSDATAFORMAT_SUBTYPE_PCM);
  // The extensible tag stays, but the extension past WAVEFORMATEX is cut off.
  shortExtensible.format.resize(sizeof(WAVEFORMATEX));
  const MediaType refused[] = {
      MakePcmType(48000, 2, 64, true),  // double precision
      MakePcmType(48000, 2, 12, false),
      MakePcmType(0, 2, 16, false),
      MakePcmType(48000, 0, 16, false),
      MakePcmType(48000, 40, 16, false),  // more channels than the server mixes
      Extensible(2, 16, 16, 0x3, MEDIASUBTYPE_DOLBY_AC3_SPDIF),
      badAlign,
      video,
      noFormat,
      shortExtensible,
  };
  for (const MediaType& t : refused) {
    PulseFormat f;
    EXPECT_FALSE(ToPulseFormat(t, &f));
  }
}

TEST(PulseFormat, ChannelMaskNamesChannelsInBitOrder) {
  PulseFormat f;
  // 5.1 with side channels: FL FR FC LFE SL SR.
  ASSERT_TRUE(ToPulseFormat(Extensible(6, 16, 16, 0x60F, KSDATAFORMAT_SUBTYPE_PCM), &f));
  const pa_channel_position_t surround[] = {
      PA_CHANNEL_POSITION_FRONT_LEFT,   PA_CHANNEL_POSITION_FRONT_RIGHT,
      PA_CHANNEL_POSITION_FRONT_CENTER, PA_CHANNEL_POSITION_LFE,
      PA_CHANNEL_POSITION_SIDE_LEFT,    PA_CHANNEL_POSITION_SIDE_RIGHT};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f.map.map[i], surround[i]) << i;

  // A mask naming fewer channels than there are: the rest are auxiliary.
  ASSERT_TRUE(ToPulseFormat(Extensible(4, 16, 16, 0x4, KSDATAFORMAT_SUBTYPE_PCM), &f));
  EXPECT_EQ(f.map.map[0], PA_CHANNEL_POSITION_FRONT_CENTER);
  EXPECT_EQ(f.map.map[1], PA_CHANNEL_POSITION_AUX0);
  EXPECT_EQ(f.map.map[3], PA_CHANNEL_POSITION_AUX2);

  // No mask: the default order for the count.
  ASSERT_TRUE(ToPulseFormat(MakePcmType(48000, 2, 16, false), &f));
  EXPECT_EQ(f.map.map[0], PA_CHANNEL_POSITION_FRONT_LEFT);
  EXPECT_EQ(f.map.map[1], PA_CHANNEL_POSITION_FRONT_RIGHT);
  EXPECT_TRUE(pa_channel_map_valid(&f.map));
}


// Steps the clock by `step` of system time for `duration`, with the audio at `audio(t)`.
template <class Audio>
std::vector<REFERENCE_TIME> Drive(AudioClock& clock, REFERENCE_TIME from, REFERENCE_TIME duration,
                                  REFERENCE_TIME step, Audio audio) {
  std::vector<REFERENCE_TIME> values;
  // The end is inclusive: 500 ms in 10 ms steps gives 51 values.
  for (REFERENCE_TIME t = from; t <= from + duration; t += step) {
    REFERENCE_TIME a = 0;
    bool flowing = audio(t, &a);
    values.push_back(clock.Advance(t, flowing ? &a : nullptr));
  }
  return values;
}

TEST(AudioClock, FollowsTheSystemWhileNoAudioFlows) {
  AudioClock clock(1000 * kUnitsPerMs);
  auto v = Drive(clock, 1000 * kUnitsPerMs, 500 * kUnitsPerMs, 10 * kUnitsPerMs,
                 [](REFERENCE_TIME, REFERENCE_TIME*) { return false; });
  // With no audio the clock moves with system time alone, from 1000 ms to 1500 ms.
  EXPECT_EQ(v.back(), 1500 * kUnitsPerMs);
  // A system time that goes back (a caller with an older reading) does not move it back.
  EXPECT_EQ(clock.Advance(1400 * kUnitsPerMs, nullptr), 1500 * kUnitsPerMs);
}

TEST(AudioClock, AbsorbsAStepSmoothlyAndThenRunsAtTheAudioRate) {
  for (REFERENCE_TIME offset : {-150 * kUnitsPerMs, 150 * kUnitsPerMs}) {
    AudioClock clock(0);
    // The audio's time is `offset` away from the clock, and its rate is 0.2 % off the system's.
    auto audio = [&](REFERENCE_TIME t, REFERENCE_TIME* a) {
      *a = offset + t + t / 500;
      return true;
    };
    auto v = Drive(clock, 0, 5000 * kUnitsPerMs, 5 * kUnitsPerMs, audio);
    for (size_t i = 1; i < v.size(); ++i) {
      REFERENCE_TIME d = v[i] - v[i - 1];
      // With 5 ms steps the pace stays between 4.5 and 5.5 ms; the extra unit allows for integer
      // rounding.
      EXPECT_GE(d, 5 * kUnitsPerMs * 9 / 10 - 1) << i;  // never faster or slower than the slew bound
      EXPECT_LE(d, 5 * kUnitsPerMs * 11 / 10 + 1) << i;
    }
    REFERENCE_TIME end = 5000 * kUnitsPerMs, target = 0;
    audio(end, &target);
    EXPECT_NEAR(static_cast<double>(v.back()), static_cast<double>(target), 1.0 * kUnitsPerMs) << offset;
    // Settled, it advances at the audio's rate.
    REFERENCE_TIME late = (v.back() - v[v.size() - 201]);
    EXPECT_NEAR(static_cast<double>(late), 1000 * kUnitsPerMs * 1.002, 0.2 * kUnitsPerMs);
  }
}

TEST(AudioClock, FrequentReadsDoNotLoseTheCorrection) {
  AudioClock clock(0);
  // Reads every 100 ns: each correction is far below one unit.
  REFERENCE_TIME t = 0, v = 0;
  // Twenty million reads of one unit each; the clock must still end 5 ms ahead of system time,
  // within 0.1 ms.
  for (; t < 2 * kUnitsPerSecond; t += 1) {
    REFERENCE_TIME a = t + 5 * kUnitsPerMs;
    v = clock.Advance(t, &a);
  }
  EXPECT_NEAR(static_cast<double>(v - t), 5.0 * kUnitsPerMs, 0.1 * kUnitsPerMs);
}

}  // namespace
}  // namespace tessaro::audio
