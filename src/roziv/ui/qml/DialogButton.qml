import QtQuick
import Roziv.Ui

// A push button of the dialog panel: 30 px high, at least 84 px wide, its
// label centred between 14 px paddings; the danger look when destructive,
// else the accent look when primary, else the resting fill with the hover
// fill under the pointer. A click raises clicked.
Rectangle {
    id: button

    property string label
    property bool primary: false
    property bool destructive: false

    signal clicked()

    width: Math.max(84, Math.ceil(labelText.implicitWidth) + 28)
    height: 30
    radius: 7
    color: destructive ? Theme.danger : primary ? Theme.accent : pointer.containsMouse ? Theme.hover : Theme.fill

    Text {
        id: labelText
        objectName: "button_label"
        x: 14
        width: button.width - 28
        height: 30
        text: button.label
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: button.primary || button.destructive ? Theme.on_accent : Theme.text_strong
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ClickArea {
        id: pointer
        objectName: "button_pointer"
        width: button.width
        height: 30
        onClicked: button.clicked()
    }
}
