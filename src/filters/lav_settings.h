// Settings interfaces of the splitter and the decoders. The player configures them by fixed
// call sequences, so each method's position in the interface is part of the contract: the
// comment before a method gives its slot (0-2 are IUnknown's). tests/filters checks the slots.
#pragma once

#include <string>

#include "platform/com/unknown.h"

namespace tessaro::filters {

using com::BOOL32;
using com::HRESULT;
using com::literals::operator""_guid;

// A CLSID is matched exactly when a filter is created by class, so these values stay fixed; the
// _guid literal is parsed at compile time.
inline constexpr com::CLSID CLSID_LAVSplitter = "{B98D13E7-55DB-4385-A33D-09FD1BA26338}"_guid;
inline constexpr com::CLSID CLSID_LAVVideo = "{EE30215D-164F-4A92-A4EB-9D4C13390F9F}"_guid;
inline constexpr com::CLSID CLSID_LAVAudio = "{E8E73B6B-4CB3-44A4-BE99-4F7BCB96E491}"_guid;

// Subtitle modes of the splitter.
enum LAVSubtitleMode : int32_t {
  // TLavSplitter::SelectInitialStreams tests only NoSubs: the subtitle pin is still created but
  // gets stream index -1, so it receives no packets and the "No subtitles" entry reads as enabled.
  LAVSubtitleMode_NoSubs = 0,
  LAVSubtitleMode_ForcedOnly = 1,
  LAVSubtitleMode_Default = 2,
  // SetSubtitleMode rejects anything below NoSubs or above Advanced with E_INVALIDARG, so a new
  // mode must extend that range check.
  LAVSubtitleMode_Advanced = 3,
};

// Implemented by TLavSplitter. The order of the pure virtual methods is the slot order, so adding
// or moving one shifts every later slot. Getter and setter order is not uniform: slots 4 to 17 put
// Get first, 18 to 23 put Set first, and 24 and 25 break the naming with IsFormatEnabled.
struct ILAVFSettings : com::IUnknown {
  // The identifier QueryInterface compares against to hand out this interface.
  static constexpr com::IID kIID = "{774A919D-EA95-4A87-8A1E-F48ABE8499C7}"_guid;
  /* 3 */ virtual HRESULT SetRuntimeConfig(BOOL32 runtimeConfig) = 0;
  /* 4 */ virtual HRESULT GetPreferredLanguages(std::string* languages) = 0;
  // Comma-separated ISO 639-2 codes, most wanted first.
  /* 5 */ virtual HRESULT SetPreferredLanguages(const std::string& languages) = 0;
  /* 6 */ virtual HRESULT GetPreferredSubtitleLanguages(std::string* languages) = 0;
  /* 7 */ virtual HRESULT SetPreferredSubtitleLanguages(const std::string& languages) = 0;
  /* 8 */ virtual int32_t GetSubtitleMode() = 0;
  /* 9 */ virtual HRESULT SetSubtitleMode(int32_t mode) = 0;
  /* 10 */ virtual BOOL32 GetSubtitleMatchingLanguage() = 0;
  /* 11 */ virtual HRESULT SetSubtitleMatchingLanguage(BOOL32 mode) = 0;
  /* 12 */ virtual BOOL32 GetPGSForcedStream() = 0;
  /* 13 */ virtual HRESULT SetPGSForcedStream(BOOL32 enabled) = 0;
  /* 14 */ virtual BOOL32 GetPGSOnlyForced() = 0;
  /* 15 */ virtual HRESULT SetPGSOnlyForced(BOOL32 forced) = 0;
  /* 16 */ virtual int32_t GetVC1TimestampMode() = 0;
  /* 17 */ virtual HRESULT SetVC1TimestampMode(int32_t mode) = 0;
  /* 18 */ virtual HRESULT SetSubstreamsEnabled(BOOL32 enabled) = 0;
  /* 19 */ virtual BOOL32 GetSubstreamsEnabled() = 0;
  /* 20 */ virtual HRESULT SetVideoParsingEnabled(BOOL32 enabled) = 0;
  /* 21 */ virtual BOOL32 GetVideoParsingEnabled() = 0;
  /* 22 */ virtual HRESULT SetFixBrokenHDPVR(BOOL32 enabled) = 0;
  /* 23 */ virtual BOOL32 GetFixBrokenHDPVR() = 0;
  /* 24 */ virtual HRESULT SetFormatEnabled(const std::string& format, BOOL32 enabled) = 0;
  /* 25 */ virtual BOOL32 IsFormatEnabled(const std::string& format) = 0;
  /* 26 */ virtual HRESULT SetStreamSwitchRemoveAudio(BOOL32 enabled) = 0;
  /* 27 */ virtual BOOL32 GetStreamSwitchRemoveAudio() = 0;
  /* 28 */ virtual HRESULT GetAdvancedSubtitleConfig(std::string* config) = 0;
  /* 29 */ virtual HRESULT SetAdvancedSubtitleConfig(const std::string& config) = 0;
  /* 30 */ virtual HRESULT SetUseAudioForHearingVisuallyImpaired(BOOL32 enabled) = 0;
  /* 31 */ virtual BOOL32 GetUseAudioForHearingVisuallyImpaired() = 0;
  // Upper bound of all packet queues together, in megabytes.
  /* 32 */ virtual HRESULT SetMaxQueueMemSize(int32_t megabytes) = 0;
  /* 33 */ virtual int32_t GetMaxQueueMemSize() = 0;
  /* 34 */ virtual HRESULT SetTrayIcon(BOOL32 enabled) = 0;
  /* 35 */ virtual BOOL32 GetTrayIcon() = 0;
  /* 36 */ virtual HRESULT SetPreferHighQualityAudioStreams(BOOL32 enabled) = 0;
  /* 37 */ virtual BOOL32 GetPreferHighQualityAudioStreams() = 0;

 protected:
  // Protected and non-virtual: an interface pointer cannot be deleted, so the object's lifetime
  // goes through IUnknown's reference counting.
  ~ILAVFSettings() = default;
};

// Output pixel formats of the video decoder, by index.
enum LAVOutPixFmts : int32_t {
  // These are the indexes GetPixelFormat and SetPixelFormat take, not the PixelOut values of the
  // video decoder: NV12 is 1 here but 0 there, so the two enums cannot be cast into each other.
  LAVOutPixFmt_YV12 = 0,
  LAVOutPixFmt_NV12 = 1,
  LAVOutPixFmt_YUY2 = 2,
  LAVOutPixFmt_UYVY = 3,
  LAVOutPixFmt_AYUV = 4,
  LAVOutPixFmt_P010 = 5,
  LAVOutPixFmt_P210 = 6,
  LAVOutPixFmt_Y410 = 7,
  LAVOutPixFmt_P016 = 8,
  LAVOutPixFmt_P216 = 9,
  LAVOutPixFmt_Y416 = 10,
  // RGB32 and RGB24, with NV12, are the three layouts VideoDecoderCore::Convert can write.
  LAVOutPixFmt_RGB32 = 11,
  LAVOutPixFmt_RGB24 = 12,
  LAVOutPixFmt_v210 = 13,
  LAVOutPixFmt_v410 = 14,
  LAVOutPixFmt_YV16 = 15,
  LAVOutPixFmt_YV24 = 16,
  LAVOutPixFmt_RGB48 = 17,
  // A count, not a format: valid indexes run from 0 to NB - 1, so a new format goes before it and
  // NB moves up by one.
  LAVOutPixFmt_NB = 18,
};

// Codec indexes of SetFormatConfiguration: the video decoder knows 60, the audio decoder 27.
inline constexpr int32_t kVideoCodecCount = 60;
// Counts, so indexes run from 0 to count - 1; declared int32_t to compare directly with the
// int32_t codec arguments without sign conversion.
inline constexpr int32_t kAudioCodecCount = 27;
inline constexpr int32_t kHWCodecCount = 8;

// Slots 4 and 5 put Get before Set, 6 to 9 and 39 onward put Set first, and
// SetHWAccelResolutionFlags at 39 has no getter, so SetDVDVideoSupport sits at 40. Argument
// signedness is part of each signature: thread count and flags are uint32_t, modes int32_t.
struct ILAVVideoSettings : com::IUnknown {
  // Compared by QueryInterface; it differs from the splitter's and the audio decoder's
  // identifiers, each of which names its own slot table.
  static constexpr com::IID kIID = "{FA40D6E9-4D38-4761-ADD2-71A9EC5FD32F}"_guid;
  /* 3 */ virtual HRESULT SetRuntimeConfig(BOOL32 runtimeConfig) = 0;
  /* 4 */ virtual BOOL32 GetFormatConfiguration(int32_t codec) = 0;
  /* 5 */ virtual HRESULT SetFormatConfiguration(int32_t codec, BOOL32 enabled) = 0;
  // 0 picks one decoding thread per core.
  /* 6 */ virtual HRESULT SetNumThreads(uint32_t threads) = 0;
  /* 7 */ virtual uint32_t GetNumThreads() = 0;
  /* 8 */ virtual HRESULT SetStreamAR(uint32_t streamAR) = 0;
  /* 9 */ virtual uint32_t GetStreamAR() = 0;
  /* 10 */ virtual BOOL32 GetPixelFormat(int32_t pixFmt) = 0;
  // Enabling appends the format to the offered list, so the order of calls is the preference.
  /* 11 */ virtual HRESULT SetPixelFormat(int32_t pixFmt, BOOL32 enabled) = 0;
  /* 12 */ virtual HRESULT SetRGBOutputRange(uint32_t range) = 0;
  /* 13 */ virtual uint32_t GetRGBOutputRange() = 0;
  /* 14 */ virtual HRESULT SetDeintFieldOrder(int32_t order) = 0;
  /* 15 */ virtual int32_t GetDeintFieldOrder() = 0;
  /* 16 */ virtual HRESULT SetDeintForce(BOOL32 force) = 0;
  /* 17 */ virtual BOOL32 GetDeintForce() = 0;
  /* 18 */ virtual HRESULT SetDeintAggressive(BOOL32 aggressive) = 0;
  /* 19 */ virtual BOOL32 GetDeintAggressive() = 0;
  /* 20 */ virtual uint32_t CheckHWAccelSupport(int32_t hwAccel) = 0;
  /* 21 */ virtual HRESULT SetHWAccel(int32_t hwAccel) = 0;
  /* 22 */ virtual int32_t GetHWAccel() = 0;
  /* 23 */ virtual HRESULT SetHWAccelCodec(int32_t hwAccelCodec, BOOL32 enabled) = 0;
  /* 24 */ virtual BOOL32 GetHWAccelCodec(int32_t hwAccelCodec) = 0;
  /* 25 */ virtual HRESULT SetHWAccelDeintMode(int32_t deintMode) = 0;
  /* 26 */ virtual int32_t GetHWAccelDeintMode() = 0;
  /* 27 */ virtual HRESULT SetHWAccelDeintOutput(int32_t deintOutput) = 0;
  /* 28 */ virtual int32_t GetHWAccelDeintOutput() = 0;
  /* 29 */ virtual HRESULT SetHWAccelDeintHQ(BOOL32 hq) = 0;
  /* 30 */ virtual BOOL32 GetHWAccelDeintHQ() = 0;
  /* 31 */ virtual HRESULT SetSWDeintMode(int32_t deintMode) = 0;
  /* 32 */ virtual int32_t GetSWDeintMode() = 0;
  /* 33 */ virtual HRESULT SetSWDeintOutput(int32_t deintOutput) = 0;
  /* 34 */ virtual int32_t GetSWDeintOutput() = 0;
  /* 35 */ virtual HRESULT SetDeintTreatAsProgressive(BOOL32 enabled) = 0;
  /* 36 */ virtual BOOL32 GetDeintTreatAsProgressive() = 0;
  /* 37 */ virtual HRESULT SetDitherMode(int32_t ditherMode) = 0;
  /* 38 */ virtual int32_t GetDitherMode() = 0;
  // Bit flags: 1 SD, 2 HD, 4 UHD.
  /* 39 */ virtual HRESULT SetHWAccelResolutionFlags(uint32_t flags) = 0;
  /* 40 */ virtual HRESULT SetDVDVideoSupport(BOOL32 enabled) = 0;
  /* 41 */ virtual BOOL32 GetDVDVideoSupport() = 0;
  /* 42 */ virtual HRESULT SetUseMSWMV9Decoder(BOOL32 enabled) = 0;
  /* 43 */ virtual BOOL32 GetUseMSWMV9Decoder() = 0;
  /* 44 */ virtual HRESULT SetTrayIcon(BOOL32 enabled) = 0;
  /* 45 */ virtual BOOL32 GetTrayIcon() = 0;

 protected:
  // As with the splitter interface, lifetime goes through Release, never delete.
  ~ILAVVideoSettings() = default;
};

// Slots 4 to 25 put Get first, 26 to 37 put Set first. GetDRC, GetAudioDelay and GetMixingLevels
// return their values through pointers with an HRESULT; the other getters return the value itself.
struct ILAVAudioSettings : com::IUnknown {
  // Each interface has its own slot table, which is why SetTrayIcon sits at slot 36 here, 34 in
  // the splitter's and 44 in the video decoder's.
  static constexpr com::IID kIID = "{4158A22B-6553-45D0-8069-24716F8FF171}"_guid;
  /* 3 */ virtual HRESULT SetRuntimeConfig(BOOL32 runtimeConfig) = 0;
  /* 4 */ virtual HRESULT GetDRC(BOOL32* enabled, int32_t* level) = 0;
  /* 5 */ virtual HRESULT SetDRC(BOOL32 enabled, int32_t level) = 0;
  /* 6 */ virtual BOOL32 GetFormatConfiguration(int32_t codec) = 0;
  /* 7 */ virtual HRESULT SetFormatConfiguration(int32_t codec, BOOL32 enabled) = 0;
  /* 8 */ virtual BOOL32 GetBitstreamConfig(int32_t codec) = 0;
  /* 9 */ virtual HRESULT SetBitstreamConfig(int32_t codec, BOOL32 enabled) = 0;
  /* 10 */ virtual BOOL32 GetDTSHDFraming() = 0;
  /* 11 */ virtual HRESULT SetDTSHDFraming(BOOL32 enabled) = 0;
  /* 12 */ virtual BOOL32 GetAutoAVSync() = 0;
  /* 13 */ virtual HRESULT SetAutoAVSync(BOOL32 enabled) = 0;
  /* 14 */ virtual BOOL32 GetOutputStandardLayout() = 0;
  /* 15 */ virtual HRESULT SetOutputStandardLayout(BOOL32 enabled) = 0;
  /* 16 */ virtual BOOL32 GetExpandMono() = 0;
  /* 17 */ virtual HRESULT SetExpandMono(BOOL32 enabled) = 0;
  /* 18 */ virtual BOOL32 GetExpand61() = 0;
  /* 19 */ virtual HRESULT SetExpand61(BOOL32 enabled) = 0;
  /* 20 */ virtual BOOL32 GetAllowRawSPDIFInput() = 0;
  /* 21 */ virtual HRESULT SetAllowRawSPDIFInput(BOOL32 allow) = 0;
  /* 22 */ virtual BOOL32 GetSampleFormat(int32_t format) = 0;
  /* 23 */ virtual HRESULT SetSampleFormat(int32_t format, BOOL32 enabled) = 0;
  /* 24 */ virtual HRESULT GetAudioDelay(BOOL32* enabled, int32_t* delayMs) = 0;
  /* 25 */ virtual HRESULT SetAudioDelay(BOOL32 enabled, int32_t delayMs) = 0;
  /* 26 */ virtual HRESULT SetMixingEnabled(BOOL32 enabled) = 0;
  /* 27 */ virtual BOOL32 GetMixingEnabled() = 0;
  /* 28 */ virtual HRESULT SetMixingLayout(uint32_t layout) = 0;
  /* 29 */ virtual uint32_t GetMixingLayout() = 0;
  /* 30 */ virtual HRESULT SetMixingFlags(uint32_t flags) = 0;
  /* 31 */ virtual uint32_t GetMixingFlags() = 0;
  /* 32 */ virtual HRESULT SetMixingMode(int32_t mode) = 0;
  /* 33 */ virtual int32_t GetMixingMode() = 0;
  /* 34 */ virtual HRESULT SetMixingLevels(uint32_t center, uint32_t surround, uint32_t lfe) = 0;
  /* 35 */ virtual HRESULT GetMixingLevels(uint32_t* center, uint32_t* surround, uint32_t* lfe) = 0;
  /* 36 */ virtual HRESULT SetTrayIcon(BOOL32 enabled) = 0;
  /* 37 */ virtual BOOL32 GetTrayIcon() = 0;

 protected:
  // Protected so that the audio decoder object is released only through reference counting.
  ~ILAVAudioSettings() = default;
};

}  // namespace tessaro::filters
