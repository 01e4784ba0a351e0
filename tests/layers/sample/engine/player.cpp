#include "video/video_renderer.h"
#include "dsp/dsp_filter.h"
#include "system/known_types.h"
#include "app/settings.h"
#include <QOpenGLWidget>
