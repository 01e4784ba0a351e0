// Where playback of a video stood when the program was closed, kept per file until it is used.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessaro {

// Stores the position under the file's full path as 32 upper-case hexadecimal digits. Errors are
// ignored: losing a resume point is harmless.
void SaveResumePosition(std::string_view fileName, int64_t position);

// The stored position, or 0 when there is none or it does not parse. A non-zero result is
// removed, so each point is used once; a stored zero stays.
int64_t TakeResumePosition(std::string_view fileName);

}  // namespace tessaro
