import QtQuick

// A 30 × 30 button showing one glyph of the icon font. It never takes the
// keyboard focus; a double click is two clicks.
Rectangle {
    id: button

    property string glyph
    signal clicked()

    width: 30
    height: 30
    radius: 8
    color: pointer.containsMouse ? Theme.hover : "transparent"

    Text {
        objectName: button.objectName + "_glyph"
        x: (button.width - width) / 2
        y: (button.height - height) / 2
        text: button.glyph
        textFormat: Text.PlainText
        font.family: Theme.icon_font
        font.pixelSize: 14
        color: Theme.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ClickArea {
        id: pointer
        objectName: button.objectName + "_pointer"
        width: button.width
        height: button.height
        onClicked: button.clicked()
    }
}
