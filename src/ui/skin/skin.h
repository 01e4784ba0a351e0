// The program's skin: vector artwork for every skin element name, drawn at the device's pixel
// ratio so it stays sharp on HiDPI screens, and the style sheet of the plain widgets around it.
#pragma once

#include <QRectF>
#include <QString>

class QColor;
class QPainter;
class QPalette;

namespace tessaro::skin {

enum class TElementState { Normal, Hover, Pressed, Disabled };

// Paints `element` into `rect`. Returns false, painting nothing, for a name the skin lacks.
// A track bar element is painted empty (as PaintTrackBar at fraction 0).
bool Paint(QPainter& painter, const QRectF& rect, const QString& element,
           TElementState state = TElementState::Normal);
bool Has(const QString& element);
// Natural size of a button element in device-independent pixels; invalid for other names.
QSize ButtonSize(const QString& element);
// The style sheet for the labels, menus and dialogs of the windows.
QString StyleSheet();

// Track bars ("htrackbar", "voltrackbar"): the groove, its played part up to `fraction` (0 ... 1)
// and the round thumb. Returns false, painting nothing, for other names.
bool PaintTrackBar(QPainter& painter, const QRectF& rect, const QString& element, double fraction,
                   TElementState state = TElementState::Normal);
// The thumb's square at `fraction` (0 ... 1) of a track bar filling `rect`: what a press must hit
// to start a drag. Its centre travels from rect.left() + side / 2 to rect.right() - side / 2.
// Empty for names that are not track bars.
QRectF TrackThumb(const QString& element, const QRectF& rect, double fraction);

// A dark palette in the skin's colours, for the widgets the style sheet leaves to the style
// (sliders, check boxes, scroll bars of the dialogs).
QPalette Palette();

// The program's mark: four tiles of side `tile`, `gap` apart, with `origin` their top left, and a
// play sign cut from their middle in `hole`, the colour of what lies behind.
void PaintMark(QPainter& painter, const QPointF& origin, qreal tile, qreal gap, const QColor& hole);

}  // namespace tessaro::skin
