import QtQuick

// The pointer area of a control: hover, and clicks as the window reports
// them. Each release of a click raises clicked; the release that completes a
// double click raises clicked too and then activated. (A bare MouseArea
// raises no second clicked once doubleClicked is handled.) A press released
// outside the area raises nothing.
Item {
    id: area

    readonly property alias containsMouse: pointer.containsMouse
    signal clicked()
    signal activated()

    MouseArea {
        id: pointer

        property bool completing_double: false

        width: area.width
        height: area.height
        hoverEnabled: true
        onClicked: area.clicked()
        onDoubleClicked: completing_double = true
        onReleased: {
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
