#include "system/associations.h"

namespace tessaro {

// The associations themselves (desktop entries, MIME defaults) are not written yet, so there is
// nothing to repair; the entry point already routes "-REGREPAIR" here.
void RegRepair() {}

}  // namespace tessaro
