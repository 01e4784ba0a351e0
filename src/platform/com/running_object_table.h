// The process's running object table: objects registered under an item name so that tools in
// the same process can find them (a graph registered for inspection, for example).
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/unknown.h"

namespace tessaro::com {

// Registers `object` (one counted reference is held) and returns a non-zero cookie.
uint32_t RotRegister(const std::string& itemName, IUnknown* object);
// Withdraws a registration; false when the cookie is unknown.
bool RotRevoke(uint32_t cookie);
// The object registered under the name, if any.
ComPtr<IUnknown> RotLookup(const std::string& itemName);

}  // namespace tessaro::com
