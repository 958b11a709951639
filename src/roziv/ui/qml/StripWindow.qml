import QtQuick
import Roziv.Ui

// The history window: a frameless, always-on-top strip along the bottom of
// the screen, sized and placed by the controller. It shows what the facade
// holds and reports the user's actions through the facade's callbacks; it
// decides nothing. Lengths are logical pixels.
Window {
    id: window
    objectName: "strip_window"

    required property StripFacade strip
    // This window's Theme, through which the view writes its two flags.
    readonly property QtObject theme: Theme

    // The device pixels to a logical one on the window's screen.
    readonly property real device_ratio: Screen.devicePixelRatio

    // The selected text of the text fields follows the system's colour
    // scheme (as Qt reports it), not the theme.
    readonly property bool system_dark: systemPalette.window.hslLightness < 0.5

    function focus_search() {
        searchField.forceActiveFocus()
    }

    function focus_dialog_input() {
        dialogLayer.focus_input()
    }

    // A wheel notch (120 eighths of a degree) scrolls 60 logical pixels;
    // touchpads report pixels themselves.
    function scroll_delta(wheel) {
        if (wheel.pixelDelta.x !== 0 || wheel.pixelDelta.y !== 0)
            return wheel.pixelDelta.x + wheel.pixelDelta.y
        return (wheel.angleDelta.x + wheel.angleDelta.y) / 2
    }

    title: "Roziv"
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: Theme.window_background
    width: 1600
    height: 400

    SystemPalette {
        id: systemPalette
    }

    // Spans the window; the key handler sees its key presses first. A press
    // on an empty part of the window leaves the focus where it is.
    FocusScope {
        id: keyScope
        objectName: "key_scope"
        width: window.width
        height: window.height
        focus: true

        Item {
            id: header
            objectName: "header_row"
            x: 14
            y: 10
            width: window.width - 28
            height: 32

            Rectangle {
                objectName: "search_box"
                width: 300
                height: 32
                color: Theme.surface
                radius: 8
                border.width: 1
                border.color: searchField.activeFocus ? Theme.primary : Theme.border

                Text {
                    objectName: "search_glyph"
                    x: 10
                    height: 32
                    text: "\ue721"
                    textFormat: Text.PlainText
                    font.family: Theme.icon_font
                    font.pixelSize: 13
                    color: Theme.text_muted
                    verticalAlignment: Text.AlignVCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                TextInput {
                    id: searchField
                    objectName: "search_field"
                    x: 32
                    width: 258
                    height: 32
                    focus: true
                    clip: true
                    text: window.strip.query
                    font.pixelSize: 14
                    color: Theme.text_strong
                    selectionColor: Theme.accent
                    selectedTextColor: window.system_dark ? "black" : "white"
                    selectByMouse: true
                    verticalAlignment: TextInput.AlignVCenter
                    horizontalAlignment: TextInput.AlignLeft
                    Accessible.role: Accessible.EditableText
                    // Every change that did not come from the facade is the
                    // user's (typing, pasting, an input method, assistive
                    // technology setting the value).
                    onTextChanged: {
                        if (text !== window.strip.query) {
                            window.strip.query = text
                            window.strip.search_edited(text)
                        }
                    }
                }

                Text {
                    objectName: "search_placeholder"
                    x: 32
                    height: 32
                    visible: window.strip.query === ""
                    text: "Type to search  \u00b7  Tab: filters"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: Theme.text_muted
                    verticalAlignment: Text.AlignVCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            // The header's second cell, between the search box and the count:
            // the pinboard tabs, then the add-pinboard button 2 px after the
            // last tab. It is as wide as they are while they fit; when they do
            // not, the tabs scroll inside it (the wheel, and the selected tab
            // kept in view) and the add button stays at its right end.
            Item {
                id: tabArea
                objectName: "tab_area"
                readonly property real room: Math.max(0, countText.x - 12 - x)
                readonly property real content_width: tabRow.width > 0 ? tabRow.width + 2 + 30 : 30
                readonly property bool overflows: content_width > room
                x: 312
                width: Math.min(content_width, room)
                height: 32

                Item {
                    id: tabView
                    objectName: "tab_view"
                    // The tabs' own offset, never past either end.
                    property real offset: 0
                    readonly property real max_offset: Math.max(0, tabRow.width - width)
                    width: tabArea.overflows ? Math.max(0, tabArea.width - 32) : tabRow.width
                    height: 32
                    clip: true

                    function scroll_to(value) {
                        offset = Math.max(0, Math.min(value, max_offset))
                    }
                    // Brings a tab at `left` of `span` width wholly into view,
                    // clear of the fades, moving as little as it can.
                    function reveal(left, span) {
                        const from = left - 28, to = left + span + 28
                        if (from < offset)
                            scroll_to(from)
                        else if (to > offset + width)
                            scroll_to(to - width)
                    }
                    function reveal_selected() {
                        for (let i = 0; i < tabRepeater.count; ++i) {
                            const t = tabRepeater.itemAt(i)
                            if (t && t.row.selected)
                                reveal(t.x, t.width)
                        }
                    }
                    onWidthChanged: reveal_selected()
                    onMax_offsetChanged: {
                        scroll_to(offset)
                        reveal_selected()
                    }

                    MouseArea {
                        objectName: "tab_wheel"
                        width: tabView.width
                        height: 32
                        acceptedButtons: Qt.NoButton
                        onWheel: (wheel) => {
                            tabView.scroll_to(tabView.offset - window.scroll_delta(wheel))
                            wheel.accepted = true
                        }
                    }

                    Row {
                        id: tabRow
                        objectName: "tab_row"
                        x: -tabView.offset
                        height: 32
                        spacing: 2

                        Repeater {
                            id: tabRepeater
                            model: window.strip.pinboard_tabs
                            delegate: PinboardTab {
                                onClicked: window.strip.tab_clicked(index)
                                onEdit: window.strip.tab_edit(index)
                                onXChanged: if (selected) tabView.reveal(x, width)
                                onWidthChanged: if (selected) tabView.reveal(x, width)
                                onSelectedChanged: if (selected) tabView.reveal(x, width)
                            }
                        }
                    }
                }

                // At each end with tabs beyond it, a fade and a chevron that
                // pages the tabs that way.
                TabScrollEnd {
                    objectName: "tab_fade_start"
                    glyph: "\ue76b"
                    backward: true
                    colour: Theme.window_background
                    visible: tabView.offset > 0.5
                    onClicked: tabView.scroll_to(tabView.offset - tabView.width * 0.8)
                }
                TabScrollEnd {
                    objectName: "tab_fade_end"
                    x: tabView.width - width
                    glyph: "\ue76c"
                    backward: false
                    colour: Theme.window_background
                    visible: tabView.offset < tabView.max_offset - 0.5
                    onClicked: tabView.scroll_to(tabView.offset + tabView.width * 0.8)
                }

                IconButton {
                    objectName: "add_pinboard_button"
                    x: tabArea.width - width
                    glyph: "\ue710"
                    onClicked: window.strip.new_pinboard()
                }
            }

            Item {
                objectName: "header_gap"
                x: tabArea.x + tabArea.width + 12
                width: Math.max(0, countText.x - 12 - x)
                height: 32
            }

            Text {
                id: countText
                objectName: "count_text"
                x: moreButton.x - 12 - width
                width: Math.ceil(implicitWidth)
                height: 32
                text: window.strip.count_text
                textFormat: Text.PlainText
                font.pointSize: 12.5 * 0.75
                color: Theme.text_muted
                verticalAlignment: Text.AlignVCenter
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            IconButton {
                id: moreButton
                objectName: "more_button"
                x: header.width - width
                glyph: "\ue712"
                onClicked: window.strip.menu()
            }
        }

        // The kind chips, the date chip and the application chips; the
        // chip_focus number counts them in this order. Chips that do not fit
        // run past the window's edge.
        Row {
            objectName: "filter_row"
            x: 14
            y: 50
            width: window.width - 28
            height: 26
            spacing: 6

            Repeater {
                model: window.strip.kind_chips
                delegate: FilterChip {
                    required property QtObject model
                    required property int index
                    objectName: "kind_chip"
                    label: model.label
                    icon: model.icon
                    has_icon: model.has_icon
                    selected: model.selected
                    focused: window.strip.chip_focus === index
                    onClicked: window.strip.kind_chip_clicked(index)
                }
            }

            Item {
                objectName: "kind_gap"
                width: 10
                height: 26
            }

            FilterChip {
                objectName: "date_chip"
                label: window.strip.date_label
                selected: window.strip.date_active
                focused: window.strip.chip_focus === window.strip.kind_chips.count
                onClicked: window.strip.date_chip_clicked()
            }

            Item {
                objectName: "date_gap"
                width: 10
                height: 26
            }

            Repeater {
                model: window.strip.app_chips
                delegate: FilterChip {
                    required property QtObject model
                    required property int index
                    objectName: "app_chip"
                    label: model.label
                    icon: model.icon
                    has_icon: model.has_icon
                    selected: model.selected
                    focused: window.strip.chip_focus === window.strip.kind_chips.count + 1 + index
                    onClicked: window.strip.app_chip_clicked(index)
                }
            }
        }

        Item {
            objectName: "card_strip"
            x: 14
            y: 84
            width: window.width - 28
            height: Math.max(0, window.height - 92)

            // The clip reaches the ring's 3 px past the strip on each side,
            // so the selected card's ring shows whole at either end while the
            // cards stay in line with the rows above.
            Item {
                id: stripClip
                objectName: "strip_clip"
                x: -3
                width: parent.width + 6
                height: parent.height
                clip: true

                Item {
                    id: stripContent
                    objectName: "strip_content"
                    x: 3
                    width: stripClip.width - 6
                    height: stripClip.height

                    // Under the cards; only the wheel. Cards let wheel events
                    // through, so a turn anywhere over the strip scrolls it.
                    MouseArea {
                        objectName: "strip_pointer"
                        width: stripContent.width
                        height: stripContent.height
                        acceptedButtons: Qt.NoButton
                        onWheel: (wheel) => {
                            window.strip.scrolled(window.scroll_delta(wheel))
                            wheel.accepted = true
                        }
                    }

                    // One card per row of the cards, at the x its row gives;
                    // the controller lists only the cards that are in view.
                    // Each stands in a slot of its own, which outlasts it: a
                    // slot past the rows takes its card out of the window and
                    // keeps it, so the card that comes to its place next
                    // changes those items instead of making new ones.
                    Repeater {
                        model: window.strip.card_slots
                        delegate: Item {
                            id: slot
                            required property QtObject model
                            required property int index

                            ClipCard {
                                parent: slot.model.shown ? slot : null
                                card: slot.model
                                device_ratio: window.device_ratio
                                onClicked: window.strip.card_clicked(slot.index)
                                onActivated: window.strip.card_activated(slot.index)
                            }
                        }
                    }

                    Loader {
                        id: emptyState
                        objectName: "empty_state_part"
                        active: window.strip.cards.count === 0
                        x: (stripContent.width - width) / 2
                        y: (stripContent.height - height) / 2
                        sourceComponent: Component {
                            EmptyState {}
                        }
                    }
                    Binding {
                        target: emptyState.item
                        property: "text"
                        value: window.strip.empty_text
                        when: emptyState.item !== null
                    }
                }
            }
        }

        // Over the cards, under the dialog layer.
        Loader {
            objectName: "notice_part"
            active: window.strip.notice !== ""
            sourceComponent: Component {
                NoticePill {
                    text: window.strip.notice
                    window_width: window.width
                    window_height: window.height
                }
            }
        }

        DialogLayer {
            id: dialogLayer
            width: window.width
            height: window.height
            strip: window.strip
            system_dark: window.system_dark
        }
    }
}
