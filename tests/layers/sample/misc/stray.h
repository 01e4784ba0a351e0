#include "platform/common/text.h"
