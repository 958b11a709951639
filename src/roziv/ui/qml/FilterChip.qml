import QtQuick
import Roziv.Ui

// A pill-shaped filter chip: an optional 16 px icon and a label, the accent
// colour when selected, the hover fill under the pointer, and a 2 px ring
// while the chip row's keyboard focus is on it, at least 3:1 against the
// chip and the window in either theme. It never takes the focus
// itself; a click raises clicked.
Rectangle {
    id: chip

    property string label
    property url icon
    property bool has_icon: false
    property bool selected: false
    property bool focused: false

    signal clicked()

    width: labelText.x + labelText.width + 11
    height: 26
    radius: 13
    color: selected ? Theme.accent : (pointer.containsMouse ? Theme.hover : Theme.fill)
    border.width: focused ? 2 : 0
    border.color: selected ? Theme.ring_on_accent : Theme.primary

    Loader {
        objectName: "chip_icon_part"
        active: chip.has_icon
        sourceComponent: Component {
            Item {
                objectName: "chip_icon_cell"
                x: 6
                width: 16
                height: 26

                Image {
                    objectName: "chip_icon"
                    y: 5
                    width: 16
                    height: 16
                    source: chip.icon
                    fillMode: Image.Stretch
                    smooth: true
                    Accessible.role: Accessible.Graphic
                }
            }
        }
    }

    Text {
        id: labelText
        objectName: "chip_label"
        x: chip.has_icon ? 28 : 11
        width: Math.ceil(implicitWidth)
        height: 26
        text: chip.label
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: chip.selected ? Theme.label_on_accent : Theme.text
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ClickArea {
        id: pointer
        objectName: "chip_pointer"
        width: chip.width
        height: 26
        onClicked: chip.clicked()
    }
}
