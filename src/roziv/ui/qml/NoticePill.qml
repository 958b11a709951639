import QtQuick
import Roziv.Ui

// A short notice inside the history window: one line of white text on a
// dark pill, centred 16 px above the window's bottom edge. It grows with its
// text up to 16 px from each side of the window, where a longer text ends in
// an ellipsis rather than running over the window's edges. It takes no input.
Rectangle {
    id: pill
    objectName: "notice_pill"

    required property string text
    required property real window_width
    required property real window_height

    width: Math.min(label.implicitWidth + 36, window_width - 32)
    height: 34
    x: (window_width - width) / 2
    y: window_height - 34 - 16
    radius: 17
    color: Theme.dark ? "#ee44464f" : "#ee2b2d33"

    Text {
        id: label
        objectName: "notice_text"
        x: (pill.width - width) / 2
        y: (34 - height) / 2
        width: Math.min(implicitWidth, pill.width - 36)
        text: pill.text
        textFormat: Text.PlainText
        font.pixelSize: 13
        color: "#ffffff"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
