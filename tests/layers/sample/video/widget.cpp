#include <QImage>
#include "dsp/dsp_types.h"
#include <QWidget>
