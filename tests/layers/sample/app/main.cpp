#include <QApplication>
#include "ui/main_window.h"
#include "platform/common/text.h"
