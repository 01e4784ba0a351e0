#include <string>
#include "platform/com/guid.h"
#include "engine/ds_player.h"
