import QtQuick

// The pointer area of a control: hover, and clicks as the window reports
// them. Each release of a left click raises clicked; the release that
// completes a double click raises clicked too and then activated. (A bare
// MouseArea raises no second clicked once doubleClicked is handled.) With
// accepts_right, each release of the right button raises right_clicked. A
// press released outside the area raises nothing.
Item {
    id: area

    property bool accepts_right: false
    readonly property alias containsMouse: pointer.containsMouse
    signal clicked()
    signal activated()
    signal right_clicked()

    MouseArea {
        id: pointer

        property bool completing_double: false

        width: area.width
        height: area.height
        hoverEnabled: true
        acceptedButtons: area.accepts_right ? (Qt.LeftButton | Qt.RightButton) : Qt.LeftButton
        onClicked: (mouse) => {
            if (mouse.button === Qt.LeftButton)
                area.clicked()
        }
        onDoubleClicked: (mouse) => {
            if (mouse.button === Qt.LeftButton)
                completing_double = true
        }
        onReleased: (mouse) => {
            if (mouse.button === Qt.RightButton) {
                if (containsMouse)
                    area.right_clicked()
                return
            }
            if (!completing_double)
                return
            completing_double = false
            if (containsMouse) {
                area.clicked()
                area.activated()
            }
        }
        onCanceled: completing_double = false
    }
}
