#include <QWidget>
#include <QApplication>
#include "engine/ds_player.h"
#include "app/command_line.h"
