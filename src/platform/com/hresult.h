// HRESULT codes with the values Windows and DirectShow give them, so that codes seen in logs,
// tests and peers mean the same thing on every platform.
#pragma once

#include <cstdint>

namespace tessaro::com {

using HRESULT = int32_t;
using ULONG = uint32_t;

// 32-bit Boolean crossing COM-style interfaces: -1 is true, 0 is false.
using BOOL32 = int32_t;
// All bits set; as FromComBool treats any non-zero value as true, test a BOOL32 with it rather
// than comparing with kComTrue, since 1 is true as well.
inline constexpr BOOL32 kComTrue = -1;
inline constexpr BOOL32 kComFalse = 0;
constexpr BOOL32 ToComBool(bool b) {
  return b ? kComTrue : kComFalse;
}
constexpr bool FromComBool(BOOL32 b) {
  return b != 0;
}

// Reinterprets the 32-bit pattern as signed, so every code with the top bit set becomes negative,
// which is what FAILED tests: 0x80004005 becomes -2147467259.
constexpr HRESULT MakeHr(uint32_t v) {
  return static_cast<HRESULT>(v);
}
// Any non-negative value succeeds, so S_FALSE and the VFW_S_ codes pass too; comparing with S_OK
// is stricter.
constexpr bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
  return hr < 0;
}
// Keeps the low 16 bits and adds the failure bit and facility 7; 0 stays S_OK. Error 2 gives
// 0x80070002, the value of ERROR_FILE_NOT_FOUND_HR below.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t err) {
  return err == 0 ? 0 : MakeHr((err & 0xFFFFu) | 0x80070000u);
}

inline constexpr HRESULT S_OK = 0;
// Succeeds under SUCCEEDED, yet is not S_OK.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHr(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHr(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHr(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFF);
// These four are the Win32 errors 5, 6, 14 and 87 put through HRESULT_FROM_WIN32.
inline constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeHr(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHr(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHr(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHr(0x80040154);
// The _HR suffix keeps these apart from the Win32 numbers they wrap: 2, 126 (0x7E) and 127 (0x7F).
inline constexpr HRESULT ERROR_FILE_NOT_FOUND_HR = MakeHr(0x80070002);
inline constexpr HRESULT ERROR_MOD_NOT_FOUND_HR = MakeHr(0x8007007E);
inline constexpr HRESULT ERROR_PROC_NOT_FOUND_HR = MakeHr(0x8007007F);

// DirectShow (VFW_*) codes.
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHr(0x80040200);
// The VFW_ codes share facility 4 (0x8004xxxx for failures); their low words are not contiguous,
// with gaps such as 0x21A to 0x222.
inline constexpr HRESULT VFW_E_INVALIDSUBTYPE = MakeHr(0x80040201);
inline constexpr HRESULT VFW_E_NEED_OWNER = MakeHr(0x80040202);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = MakeHr(0x80040203);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHr(0x80040204);
inline constexpr HRESULT VFW_E_FILTER_ACTIVE = MakeHr(0x80040205);
inline constexpr HRESULT VFW_E_NO_TYPES = MakeHr(0x80040206);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHr(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHr(0x80040208);
// What DeliverFrame returns when the connected type names no known output.
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHr(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeHr(0x8004020A);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = MakeHr(0x8004020B);
inline constexpr HRESULT VFW_E_BUFFER_NOT_SET = MakeHr(0x8004020C);
// What DeliverFrame returns when a delivery buffer is smaller than the picture layout.
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHr(0x8004020D);
inline constexpr HRESULT VFW_E_BADALIGN = MakeHr(0x8004020E);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = MakeHr(0x8004020F);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MakeHr(0x80040210);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = MakeHr(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = MakeHr(0x80040212);
inline constexpr HRESULT VFW_E_NO_CLOCK = MakeHr(0x80040213);
inline constexpr HRESULT VFW_E_NO_SINK = MakeHr(0x80040214);
inline constexpr HRESULT VFW_E_NO_INTERFACE = MakeHr(0x80040215);
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeHr(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeHr(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = MakeHr(0x80040218);
inline constexpr HRESULT VFW_E_CHANGING_FORMAT = MakeHr(0x80040219);
inline constexpr HRESULT VFW_E_STATE_CHANGED = MakeHr(0x80040223);
inline constexpr HRESULT VFW_E_NOT_STOPPED = MakeHr(0x80040224);
inline constexpr HRESULT VFW_E_NOT_PAUSED = MakeHr(0x80040225);
inline constexpr HRESULT VFW_E_NOT_RUNNING = MakeHr(0x80040226);
inline constexpr HRESULT VFW_E_WRONG_STATE = MakeHr(0x80040227);
inline constexpr HRESULT VFW_E_START_TIME_AFTER_END = MakeHr(0x80040228);
inline constexpr HRESULT VFW_E_INVALID_RECT = MakeHr(0x80040229);
// CheckTransform's refusal, also returned by DeliverFrame when the peer rejects a changed type.
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHr(0x8004022A);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = MakeHr(0x8004022B);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = MakeHr(0x8004022C);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeHr(0x8004022D);
// Differs from VFW_E_DUPLICATE_NAME only in bit 31, so this one passes SUCCEEDED; the other VFW_S_
// codes follow the same pattern.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = MakeHr(0x0004022D);
inline constexpr HRESULT VFW_E_TIMEOUT = MakeHr(0x8004022E);
inline constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeHr(0x8004022F);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_RANGE = MakeHr(0x80040230);
inline constexpr HRESULT VFW_E_CIRCULAR_GRAPH = MakeHr(0x80040231);
inline constexpr HRESULT VFW_E_TIME_ALREADY_PASSED = MakeHr(0x80040233);
inline constexpr HRESULT VFW_E_ALREADY_CANCELLED = MakeHr(0x80040234);
inline constexpr HRESULT VFW_E_ADVISE_ALREADY_SET = MakeHr(0x80040236);
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = MakeHr(0x00040237);
inline constexpr HRESULT VFW_E_NO_ADVISE_SET = MakeHr(0x80040239);
inline constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeHr(0x80040240);
inline constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = MakeHr(0x80040241);
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = MakeHr(0x00040242);
inline constexpr HRESULT VFW_E_FILE_TOO_SHORT = MakeHr(0x80040243);
inline constexpr HRESULT VFW_E_INVALID_FILE_VERSION = MakeHr(0x80040244);
inline constexpr HRESULT VFW_S_SOME_DATA_IGNORED = MakeHr(0x00040245);
inline constexpr HRESULT VFW_S_CONNECTIONS_DEFERRED = MakeHr(0x00040246);
inline constexpr HRESULT VFW_E_INVALID_CLSID = MakeHr(0x80040247);
inline constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = MakeHr(0x80040248);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHr(0x80040249);
inline constexpr HRESULT VFW_S_RESOURCE_NOT_NEEDED = MakeHr(0x00040250);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHr(0x80040251);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT_SET = MakeHr(0x80040252);
inline constexpr HRESULT VFW_E_MONO_AUDIO_HW = MakeHr(0x80040253);
inline constexpr HRESULT VFW_S_MEDIA_TYPE_IGNORED = MakeHr(0x00040254);
inline constexpr HRESULT VFW_E_NO_DECOMPRESSOR = MakeHr(0x80040255);
inline constexpr HRESULT VFW_E_NO_AUDIO_HARDWARE = MakeHr(0x80040256);
inline constexpr HRESULT VFW_S_VIDEO_NOT_RENDERED = MakeHr(0x00040257);
inline constexpr HRESULT VFW_S_AUDIO_NOT_RENDERED = MakeHr(0x00040258);
inline constexpr HRESULT VFW_E_UNSUPPORTED_AUDIO = MakeHr(0x8004025C);
inline constexpr HRESULT VFW_E_UNSUPPORTED_VIDEO = MakeHr(0x8004025D);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHr(0x8004025F);
inline constexpr HRESULT VFW_S_ESTIMATED = MakeHr(0x00040260);
inline constexpr HRESULT VFW_E_NO_TIME_FORMAT = MakeHr(0x80040261);
inline constexpr HRESULT VFW_E_READ_ONLY = MakeHr(0x80040262);
inline constexpr HRESULT VFW_E_BUFFER_UNDERFLOW = MakeHr(0x80040264);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = MakeHr(0x80040265);
inline constexpr HRESULT VFW_E_NO_TRANSPORT = MakeHr(0x80040266);
inline constexpr HRESULT VFW_S_STREAM_OFF = MakeHr(0x00040267);
inline constexpr HRESULT VFW_S_CANT_CUE = MakeHr(0x00040268);
// A success code: callers checking FAILED carry on.
inline constexpr HRESULT VFW_S_NO_STOP_TIME = MakeHr(0x00040270);

}  // namespace tessaro::com
