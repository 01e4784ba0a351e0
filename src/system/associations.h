#pragma once

namespace tessaro {

// Repairs the per-user file associations; run by "-REGREPAIR" before anything else starts.
void RegRepair();

}  // namespace tessaro
