// Deliberate layer violation: the layer check must fail on this file.
#pragma once
#include <QWidget>
#include "engine/ds_player.h"
