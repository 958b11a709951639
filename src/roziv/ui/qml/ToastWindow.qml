import QtQuick
import Roziv.Ui

// The toast: a small frameless, always-on-top window of its own that shows
// one notice while the history window is hidden, an icon and a line or two
// of text. It never takes the focus or any input; the controller sizes,
// places, shows and hides it.
Window {
    id: window
    objectName: "toast_window"

    required property ToastFacade toast
    // This window's Theme, through which the view writes its dark flag.
    readonly property QtObject theme: Theme

    title: "Roziv"
    // A tooltip-type window is the one every platform shows without
    // activating it; it stays out of the taskbar and the window switcher.
    flags: Qt.ToolTip | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: Theme.dark ? "#2b2d33" : "#ffffff"
    width: 520
    height: 60

    Item {
        objectName: "toast_content"
        width: window.width
        height: window.height

        Text {
            id: icon
            objectName: "toast_icon"
            x: 16
            height: window.height
            text: window.toast.warning ? "\ue7ba" : "\ue73e"
            textFormat: Text.PlainText
            font.family: Theme.icon_font
            font.pixelSize: 18
            color: window.toast.warning ? "#f59e0b" : Theme.primary
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            objectName: "toast_message"
            x: 16 + icon.width + 12
            width: window.width - 46 - icon.width
            height: window.height
            text: window.toast.message
            textFormat: Text.PlainText
            font.pixelSize: 13
            color: Theme.text_strong
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            clip: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
