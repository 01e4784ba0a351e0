#include <cmath>
#include "platform/com/unknown.h"
#include <QString>
#include <QtCore/qglobal.h>
