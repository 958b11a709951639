import QtQuick

// Repeats its delegate over the horizontal bands of a drawing `extent`
// logical pixels tall, each fewer than 96 device lines: the raster engine
// hands a translucent fill of 96 lines or more to a thread pool, whose
// wake-ups cost far more than the fill. A delegate clips itself to its band
// (band_y and band_height of its index) and draws whole copies of the shapes
// moved up by its band's y, so the pixels are those of the whole shapes; the
// delegate of band 0 holds the named ones.
Repeater {
    id: bands

    required property real extent
    // The device pixels to a logical one where the drawing is shown.
    property real device_ratio: 1
    readonly property real most: Math.floor(94 / Math.max(1, device_ratio))

    function band_y(index) {
        return index * most
    }
    function band_height(index) {
        return Math.min(most, extent - band_y(index))
    }

    model: Math.ceil(extent / most)
}
