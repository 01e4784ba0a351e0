  #  include <QtWidgets/QLabel>
#include "filters/ffmpeg/av_ptr.h"
#include "ui/main_window.h"
