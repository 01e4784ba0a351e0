// Scalar types, enumerations, codes and GUIDs of the media graph layer.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/common/units.h"

namespace tessaro::dshow {

// The COM names this layer and the code built on it use unqualified.
using com::BOOL32;
using com::CLSID;
using com::GUID;
using com::HRESULT;
using com::IID;
using com::REFCLSID;
using com::REFIID;
using com::ULONG;
using com::IUnknown;
using com::ComPtr;
using com::ComExtend;
using com::MakeCom;
using com::FAILED;
using com::SUCCEEDED;
using com::MakeHr;
using com::ToComBool;
using com::FromComBool;
using com::CLASS_E_CLASSNOTAVAILABLE;
using com::CLASS_E_NOAGGREGATION;
using com::ERROR_MOD_NOT_FOUND_HR;
using com::ERROR_PROC_NOT_FOUND_HR;
using com::E_ABORT;
using com::E_FAIL;
using com::E_INVALIDARG;
using com::E_NOINTERFACE;
using com::E_NOTIMPL;
using com::E_OUTOFMEMORY;
using com::E_POINTER;
using com::E_UNEXPECTED;
using com::GUID_NULL;
using com::S_FALSE;
using com::S_OK;
using com::VFW_E_ALREADY_COMMITTED;
using com::VFW_E_ALREADY_CONNECTED;
using com::VFW_E_BADALIGN;
using com::VFW_E_BUFFERS_OUTSTANDING;
using com::VFW_E_BUFFER_OVERFLOW;
using com::VFW_E_INVALIDMEDIATYPE;
using com::VFW_E_INVALIDSUBTYPE;
using com::VFW_E_INVALID_DIRECTION;
using com::VFW_E_MEDIA_TIME_NOT_SET;
using com::VFW_E_NOT_COMMITTED;
using com::VFW_E_NOT_CONNECTED;
using com::VFW_E_NOT_FOUND;
using com::VFW_E_NOT_IN_GRAPH;
using com::VFW_E_NOT_STOPPED;
using com::VFW_E_NO_ACCEPTABLE_TYPES;
using com::VFW_E_NO_ALLOCATOR;
using com::VFW_E_NO_AUDIO_HARDWARE;
using com::VFW_E_RUNTIME_ERROR;
using com::VFW_E_SAMPLE_REJECTED_EOS;
using com::VFW_E_SAMPLE_TIME_NOT_SET;
using com::VFW_E_SIZENOTSET;
using com::VFW_E_TIMEOUT;
using com::VFW_E_TYPE_NOT_ACCEPTED;
using com::VFW_E_UNKNOWN_FILE_TYPE;
using com::VFW_E_WRONG_STATE;
using com::VFW_S_DUPLICATE_NAME;
using com::VFW_S_NO_STOP_TIME;
using com::VFW_S_STATE_INTERMEDIATE;
using com::kComFalse;
using com::kComTrue;
using com::literals::operator""_guid;

// Media time in 100-nanosecond units.
using REFERENCE_TIME = int64_t;
using tessaro::kUnitsPerMs;
using tessaro::kUnitsPerSecond;
// All 32 bits set, the largest uint32_t value.
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// Codes the COM layer does not define.
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = MakeHr(0x00040103);
inline constexpr HRESULT VFW_E_NOT_ALLOCATED = MakeHr(0x80040222);

// CTransformFilter compares state_ with State_Stopped to decide when StartStreaming and
// StopStreaming run.
enum FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// IMediaSeeking::SetPositions flags.
enum : uint32_t {
  // Positioning modes are values of the low two bits, not separate flags. SetPositions masks with
  // AM_SEEKING_PositioningBitsMask and compares for equality, and 0 leaves that position
  // unchanged.
  AM_SEEKING_NoPositioning = 0x0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  // Same value as IncrementalPositioning, because the mask covers both mode bits.
  AM_SEEKING_PositioningBitsMask = 0x3,
  // CSourceSeeking::SetPositions passes this bit to SeekTarget as its toKeyFrame argument.
  AM_SEEKING_SeekToKeyFrame = 0x4,
  // Makes SetPositions write the stored start or stop back through the caller's pointer.
  AM_SEEKING_ReturnTime = 0x8,
  // CSourceSeeking::SetPositions does not test Segment or NoFlush.
  AM_SEEKING_Segment = 0x10,
  AM_SEEKING_NoFlush = 0x20,
};

// IMediaSeeking capabilities.
enum : uint32_t {
  // Each capability is one bit, so they combine with OR. CSourceSeeking's default caps_ sets the
  // first six, giving 0x3F, and CheckCapabilities keeps only the asked bits found there.
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100,
};

// IMemAllocator::GetBuffer flags.
enum : uint32_t {
  // The streaming code in these pins calls GetDeliveryBuffer with flags 0, so none of these is
  // set.
  AM_GBF_PREVFRAMESKIPPED = 0x1,
  AM_GBF_NOTASYNCPOINT = 0x2,
  AM_GBF_NOWAIT = 0x4,
};

enum : uint32_t { AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1, AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2 };
enum : uint32_t { AMSTREAMSELECTENABLE_ENABLE = 0x1, AMSTREAMSELECTENABLE_ENABLEALL = 0x2 };
enum : uint32_t { AMSTREAMSELECTINFO_ENABLED = 0x1, AMSTREAMSELECTINFO_EXCLUSIVE = 0x2 };

// Event codes (IMediaEventEx::GetEvent).
enum : int32_t {
  EC_COMPLETE = 0x01,
  EC_USERABORT = 0x02,
  // CSourceStream sends this with the failing HRESULT as the first parameter and 0 as the second,
  // then delivers end of stream.
  EC_ERRORABORT = 0x03,
  EC_TIME = 0x04,
  EC_REPAINT = 0x05,
  EC_STREAM_ERROR_STOPPED = 0x06,
  EC_STREAM_ERROR_STILLPLAYING = 0x07,
  EC_ERROR_STILLPLAYING = 0x08,
  EC_PALETTE_CHANGED = 0x09,
  EC_VIDEO_SIZE_CHANGED = 0x0A,
  EC_QUALITY_CHANGE = 0x0B,
  EC_SHUTTING_DOWN = 0x0C,
  EC_CLOCK_CHANGED = 0x0D,
  EC_PAUSED = 0x0E,
  EC_USER = 0x8000,
};

// A rendered stream that had reported EC_COMPLETE was flushed and will play again. Sent by
// rendered input pins to the graph, which uses it to keep its count of ended streams exact; it
// never reaches the application.
inline constexpr int32_t EC_TESSARO_STREAM_RESTARTED = 0x7F01;

inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
inline constexpr GUID TIME_FORMAT_FRAME = "{7B785570-8C82-11CF-BC0C-00AA00AC74F6}"_guid;
inline constexpr GUID TIME_FORMAT_BYTE = "{7B785571-8C82-11CF-BC0C-00AA00AC74F6}"_guid;
inline constexpr GUID TIME_FORMAT_SAMPLE = "{7B785572-8C82-11CF-BC0C-00AA00AC74F6}"_guid;
inline constexpr GUID TIME_FORMAT_FIELD = "{7B785573-8C82-11CF-BC0C-00AA00AC74F6}"_guid;
// The only format CSourceSeeking accepts: IsFormatSupported returns S_FALSE and SetTimeFormat
// returns E_INVALIDARG for any other.
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = "{7B785574-8C82-11CF-BC0C-00AA00AC74F6}"_guid;

inline constexpr CLSID CLSID_FilterGraph = "{E436EBB3-524F-11CE-9F53-0020AF0BA770}"_guid;
inline constexpr CLSID CLSID_SystemClock = "{E436EBB1-524F-11CE-9F53-0020AF0BA770}"_guid;

}  // namespace tessaro::dshow
