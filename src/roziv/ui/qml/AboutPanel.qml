import QtQuick
import Roziv.Ui

// The about dialog's content: the toolkit's badge, 200 × 110 px, and 16 px
// to its right the program's about text, centred on the panel's height.
Item {
    id: panel
    objectName: "about_panel"

    required property string text
    required property string toolkit_version

    height: Math.max(110, Math.ceil(aboutText.implicitHeight))

    // Qt Quick has no about badge of its own: this one names the toolkit,
    // its version and its site.
    Rectangle {
        objectName: "about_badge"
        width: 200
        height: 110
        radius: 8
        color: Theme.surface_alt

        Rectangle {
            objectName: "toolkit_logo"
            x: 76
            y: 14
            width: 48
            height: 48
            radius: 10
            color: "#41cd52"
            Accessible.role: Accessible.Graphic
            Accessible.name: "Qt"

            Text {
                anchors.centerIn: parent
                text: "Qt"
                textFormat: Text.PlainText
                font.pixelSize: 22
                font.weight: Font.Bold
                color: "#ffffff"
                Accessible.ignored: true
            }
        }

        Text {
            objectName: "toolkit_text"
            y: 70
            width: 200
            text: "Made with Qt " + panel.toolkit_version + "\nqt.io"
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: Theme.text_muted
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Text {
        id: aboutText
        objectName: "about_text"
        x: 216
        width: panel.width - 216
        height: panel.height
        text: panel.text
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: Theme.text_strong
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
