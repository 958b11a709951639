import QtQuick
import Roziv.Ui

// One end of the pinboard tab view while tabs lie beyond it: the window's
// background fading in over the tabs towards the end, and a chevron pointing
// past it. A click raises clicked.
Rectangle {
    id: end

    property string glyph
    property bool backward: false
    property color colour
    // The colour with no alpha, so the fade does not grey on its way.
    readonly property color clear: Qt.rgba(colour.r, colour.g, colour.b, 0)

    signal clicked()

    // Solid under the chevron, then fading over the last 12 px.
    width: 28
    height: 32
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: end.backward ? end.colour : end.clear }
        GradientStop { position: end.backward ? 16 / 28 : 12 / 28; color: end.colour }
        GradientStop { position: 1; color: end.backward ? end.clear : end.colour }
    }

    Text {
        objectName: end.objectName + "_glyph"
        x: end.backward ? 0 : end.width - width
        width: 16
        height: 30
        text: end.glyph
        textFormat: Text.PlainText
        font.family: Theme.icon_font
        font.pixelSize: 14
        color: pointer.containsMouse ? Theme.text_strong : Theme.text_muted
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    ClickArea {
        id: pointer
        objectName: end.objectName + "_pointer"
        width: end.width
        height: 30
        onClicked: end.clicked()
    }
}
