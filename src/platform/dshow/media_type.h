// Media types (AM_MEDIA_TYPE) and the format structures with their Windows memory layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/dshow/types.h"

namespace tessaro::dshow {

// The GUIDs are constexpr, so they are built at compile time, and inline, so one definition is
// shared by every translation unit.
inline constexpr GUID MEDIATYPE_Video = "{73646976-0000-0010-8000-00AA00389B71}"_guid;
inline constexpr GUID MEDIATYPE_Audio = "{73647561-0000-0010-8000-00AA00389B71}"_guid;
inline constexpr GUID MEDIATYPE_Text = "{73747874-0000-0010-8000-00AA00389B71}"_guid;
inline constexpr GUID MEDIATYPE_Subtitle = "{E487EB08-6B26-4BE9-9DD3-993434D313FD}"_guid;
inline constexpr GUID MEDIATYPE_Stream = "{E436EB83-524F-11CE-9F53-0020AF0BA770}"_guid;

inline constexpr GUID MEDIASUBTYPE_NV12 = "{3231564E-0000-0010-8000-00AA00389B71}"_guid;
inline constexpr GUID MEDIASUBTYPE_RGB32 = "{E436EB7E-524F-11CE-9F53-0020AF0BA770}"_guid;
inline constexpr GUID MEDIASUBTYPE_RGB24 = "{E436EB7D-524F-11CE-9F53-0020AF0BA770}"_guid;
inline constexpr GUID MEDIASUBTYPE_PCM = "{00000001-0000-0010-8000-00AA00389B71}"_guid;
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = "{00000003-0000-0010-8000-00AA00389B71}"_guid;
inline constexpr GUID MEDIASUBTYPE_DOLBY_AC3_SPDIF = "{00000092-0000-0010-8000-00AA00389B71}"_guid;
// These are aliases, so a WAVEFORMATEXTENSIBLE SubFormat compares equal to the matching
// MEDIASUBTYPE value.
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = MEDIASUBTYPE_PCM;
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = MEDIASUBTYPE_IEEE_FLOAT;

inline constexpr GUID FORMAT_None = "{0F6417D6-C318-11D0-A43F-00A0C9223196}"_guid;
inline constexpr GUID FORMAT_VideoInfo = "{05589F80-C356-11CE-BF01-00AA0055595A}"_guid;
inline constexpr GUID FORMAT_VideoInfo2 = "{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}"_guid;
inline constexpr GUID FORMAT_WaveFormatEx = "{05589F81-C356-11CE-BF01-00AA0055595A}"_guid;

inline constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr uint16_t WAVE_FORMAT_DOLBY_AC3_SPDIF = 0x0092;
// A wFormatTag with this value means the block is a WAVEFORMATEXTENSIBLE, and its SubFormat names
// the real encoding.
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
inline constexpr uint32_t BI_RGB = 0;

#pragma pack(push, 1)
// Packed because 18 bytes is not a multiple of its natural 4-byte alignment; without packing it
// would grow to 20 bytes and every WAVEFORMATEXTENSIBLE field after it would move.
struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;  // bytes of extra format data after this structure
};

struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    uint16_t wValidBitsPerSample;
    // The same two bytes are read as valid bits, samples per block or reserved, depending on the
    // encoding.
    uint16_t wSamplesPerBlock;
    uint16_t wReserved;
  } Samples;
  uint32_t dwChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)

struct RECT {
  int32_t left, top, right, bottom;
};

struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;  // positive: bottom-up rows
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};

// This struct needs no packing: with natural alignment, AvgTimePerFrame already falls on offset
// 40.
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  uint32_t dwBitRate;
  uint32_t dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};

struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  uint32_t dwBitRate;
  uint32_t dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  uint32_t dwInterlaceFlags;
  uint32_t dwCopyProtectFlags;
  uint32_t dwPictAspectRatioX;
  uint32_t dwPictAspectRatioY;
  uint32_t dwControlFlags;
  uint32_t dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};

// These asserts stop the build if padding changes any layout that is copied byte for byte into
// format blocks. For example, 18 + 2 + 4 + 16 = 40 for WAVEFORMATEXTENSIBLE.
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
// The fields before bmiHeader take 16 + 16 + 4 + 4 + 8 + 6*4 = 72 bytes, and 72 + 40 gives the
// total of 112.
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);

// AM_MEDIA_TYPE as a value type: copying it copies the format block.
struct AM_MEDIA_TYPE {
  GUID majortype{};
  GUID subtype{};
  // The defaults describe uncompressed samples of fixed size, and the builders keep them.
  BOOL32 bFixedSizeSamples = kComTrue;
  BOOL32 bTemporalCompression = kComFalse;
  // The builders set this to one frame's bytes (video) or one block's bytes (audio).
  uint32_t lSampleSize = 0;
  GUID formattype{};
  std::vector<uint8_t> format;  // the format block (pbFormat/cbFormat)

  // An empty block yields null instead of the data() of an empty vector, so callers get null
  // together with a zero cbFormat.
  const uint8_t* pbFormat() const { return format.empty() ? nullptr : format.data(); }
  uint32_t cbFormat() const { return static_cast<uint32_t>(format.size()); }

  // The format block read as T, or nullptr when it is shorter than T.
  template <class T>
  const T* FormatAs() const {
    static_assert(std::is_trivially_copyable_v<T>);
    // The pointer points into `format`, so a later SetFormat that resizes the block invalidates
    // it.
    return format.size() >= sizeof(T) ? reinterpret_cast<const T*>(format.data()) : nullptr;
  }
  // Replaces formattype and the whole block: first the bytes of T, then extraSize bytes copied
  // from `extra`, which is read only when extraSize is not zero.
  template <class T>
  void SetFormat(const GUID& type, const T& block, const void* extra = nullptr,
                 size_t extraSize = 0) {
    static_assert(std::is_trivially_copyable_v<T>);
    formattype = type;
    // The resize drops any old block contents beyond the new size, so no stale bytes from a
    // previous format remain.
    format.resize(sizeof(T) + extraSize);
    std::memcpy(format.data(), &block, sizeof(T));
    if (extraSize) std::memcpy(format.data() + sizeof(T), extra, extraSize);
  }

  // True when every GUID_NULL field is a wildcard and the rest match `other`.
  bool MatchesPartial(const AM_MEDIA_TYPE& other) const;
  // Fully specified: major type and subtype both set (the format type may stay GUID_NULL).
  bool IsFullySpecified() const { return majortype != GUID_NULL && subtype != GUID_NULL; }

  // The defaulted equality compares every field, including the format bytes, so two types that
  // differ only in lSampleSize or bFixedSizeSamples are not equal.
  friend bool operator==(const AM_MEDIA_TYPE&, const AM_MEDIA_TYPE&) = default;
};
using MediaType = AM_MEDIA_TYPE;

// Convenience builders for the types the player handles.
MediaType MakeVideoInfo2Type(const GUID& subtype, int32_t width, int32_t height, uint32_t aspectX,
                             uint32_t aspectY, REFERENCE_TIME avgTimePerFrame);
MediaType MakePcmType(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample, bool isFloat);

}  // namespace tessaro::dshow
