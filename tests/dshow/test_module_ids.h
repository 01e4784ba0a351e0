// Class ids served by the test filter module.
#pragma once

#include "platform/com/guid.h"

namespace tessaro::dshow::test {
using namespace tessaro::com::literals;
inline constexpr com::CLSID kModuleFilterClsid = "{0D5B7C2E-3A41-4F6B-9E0A-6C1D2E3F4A51}"_guid;
inline constexpr com::CLSID kEmptyFactoryClsid = "{0D5B7C2E-3A41-4F6B-9E0A-6C1D2E3F4A52}"_guid;
inline constexpr com::CLSID kUnknownClsid = "{0D5B7C2E-3A41-4F6B-9E0A-6C1D2E3F4A53}"_guid;
}  // namespace tessaro::dshow::test
