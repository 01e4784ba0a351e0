// The program's skin: vector artwork for every skin element name, drawn at the device's pixel
// ratio so it stays sharp on HiDPI screens, and the style sheet of the plain widgets around it.
#pragma once

#include <QRectF>
#include <QString>

class QPainter;

namespace tessaro::skin {

enum class TElementState { Normal, Hover, Pressed, Disabled };

// Paints `element` into `rect`. Returns false, painting nothing, for a name the skin lacks.
bool Paint(QPainter& painter, const QRectF& rect, const QString& element,
           TElementState state = TElementState::Normal);
bool Has(const QString& element);
// Natural size of a button element in device-independent pixels.
QSize ButtonSize(const QString& element);
// The style sheet for the labels, menus and dialogs of the windows.
QString StyleSheet();

}  // namespace tessaro::skin
