import QtQuick
import Roziv.Ui

// One row of a chooser dialog: its quick-pick digit (1 to 9), an optional
// colour dot, the label and a hint at the right end. The highlighted row is
// drawn in the accent colour. A click raises clicked.
Rectangle {
    id: choice
    objectName: "choice_item"

    required property QtObject model
    required property int index
    readonly property QtObject row: model
    property bool highlighted: false

    signal clicked()

    height: 30
    radius: 7
    color: highlighted ? Theme.accent : (pointer.containsMouse ? Theme.hover : "transparent")

    Text {
        objectName: "choice_digit"
        x: 10
        width: 14
        height: 30
        text: choice.index < 9 ? String(choice.index + 1) : ""
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: choice.highlighted ? "#b3ffffff" : Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Loader {
        objectName: "choice_dot_part"
        active: choice.row.has_colour
        sourceComponent: Component {
            Item {
                objectName: "choice_dot_cell"
                x: 34
                width: 10
                height: 30

                Rectangle {
                    objectName: "choice_dot"
                    y: 10
                    width: 10
                    height: 10
                    radius: 5
                    color: choice.row.colour
                }
            }
        }
    }

    Text {
        objectName: "choice_label"
        x: choice.row.has_colour ? 54 : 34
        width: Math.max(Math.ceil(implicitWidth), hint.x - 10 - x)
        height: 30
        text: choice.row.label
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: choice.highlighted ? Theme.on_accent : choice.row.destructive ? Theme.danger : Theme.text_strong
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        id: hint
        objectName: "choice_hint"
        x: choice.width - 10 - width
        width: Math.ceil(implicitWidth)
        height: 30
        text: choice.row.hint
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: choice.highlighted ? "#b3ffffff" : Theme.text_muted
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ClickArea {
        id: pointer
        objectName: "choice_pointer"
        width: choice.width
        height: 30
        onClicked: choice.clicked()
    }
}
