import QtQuick
import Roziv.Ui

// The rows of a chooser dialog, 30 px each and 2 px apart, the row at
// strip.choice_index highlighted. Given less height than its rows need, the
// list clips and scrolls, and follows the highlighted row into view. A click
// on a row raises choice_picked with its index.
Flickable {
    id: list
    objectName: "choice_list"

    required property StripFacade strip
    readonly property int highlighted: strip.choice_index

    // Scrolls just enough to show the highlighted row whole.
    function reveal() {
        if (highlighted < 0 || highlighted >= strip.choices.count)
            return
        const top = highlighted * 32
        if (top < contentY)
            contentY = top
        else if (top + 30 > contentY + height)
            contentY = top + 30 - height
        contentY = Math.max(0, Math.min(contentY, contentHeight - height))
    }

    contentWidth: width
    contentHeight: rows.height
    clip: true
    interactive: contentHeight > height
    boundsBehavior: Flickable.StopAtBounds
    onHighlightedChanged: reveal()
    onHeightChanged: reveal()
    onContentHeightChanged: reveal()
    Component.onCompleted: reveal()

    Column {
        id: rows
        width: list.width
        spacing: 2

        Repeater {
            model: list.strip.choices
            delegate: ChoiceItem {
                width: list.width
                highlighted: index === list.highlighted
                onClicked: list.strip.choice_picked(index)
            }
        }
    }
}
