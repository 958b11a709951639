import QtQuick
import Roziv.Ui

// One tab of the header's tab row: a pinboard (its colour dot, name and clip
// count) or, first, the whole history. The selected tab is drawn in the
// accent colour. A click raises clicked; a double click clicked, clicked and
// then edit; each release of the right button on the tab edit.
Rectangle {
    id: tab
    objectName: "pinboard_tab"

    required property QtObject model
    required property int index
    readonly property QtObject row: model
    readonly property bool selected: row.selected

    signal clicked()
    signal edit()

    width: name.x + name.width + (countPart.item ? 6 + countPart.item.width : 0) + 11
    height: 30
    radius: 8
    color: row.selected ? Theme.accent : (pointer.containsMouse ? Theme.hover : "transparent")

    Loader {
        objectName: "tab_dot_part"
        active: tab.row.is_pinboard
        sourceComponent: Component {
            Item {
                objectName: "tab_dot_cell"
                x: 11
                width: 9
                height: 30

                Rectangle {
                    objectName: "tab_dot"
                    y: 10.5
                    width: 9
                    height: 9
                    radius: 4.5
                    color: tab.row.colour
                    border.width: tab.row.selected ? 1 : 0
                    border.color: "#ccffffff"
                }
            }
        }
    }

    Text {
        id: name
        objectName: "tab_name"
        x: tab.row.is_pinboard ? 26 : 11
        height: 30
        text: tab.row.name
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: tab.row.selected ? Font.DemiBold : Font.Normal
        color: tab.row.selected ? Theme.label_on_accent : Theme.text
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Loader {
        id: countPart
        objectName: "tab_count_part"
        x: name.x + name.width + 6
        active: tab.row.count !== ""
        sourceComponent: Component {
            Text {
                objectName: "tab_count"
                height: 30
                text: tab.row.count
                textFormat: Text.PlainText
                font.pointSize: 11.5 * 0.75
                color: tab.row.selected ? "#d9000000" : Theme.text_muted
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.NoWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    ClickArea {
        id: pointer
        objectName: "tab_pointer"
        width: tab.width
        height: 30
        accepts_right: true
        onClicked: tab.clicked()
        onActivated: tab.edit()
        onRight_clicked: tab.edit()
    }
}
