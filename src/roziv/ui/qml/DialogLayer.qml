import QtQuick
import Roziv.Ui

// The history window's one dialog, drawn over the whole window while
// strip.dialog_kind is not 0: a dimmed backdrop and a centred panel with the
// title, the message, the text field (text-input dialogs), the colour
// swatches, the choice list or the about content, and the buttons row. A
// click on the backdrop raises dialog_close; the buttons raise their
// callbacks; a swatch click writes dialog_colour. The panel clips what it
// holds, and the buttons row always sits at its bottom: when the panel is
// capped at the window's height the choice list gives up the room and
// scrolls, keeping the highlighted row in view.
Item {
    id: dialogs
    objectName: "dialog_layer"

    required property StripFacade strip
    // The selected text follows the system's colour scheme, as in the
    // search field.
    property bool system_dark: false

    readonly property int kind: strip.dialog_kind
    readonly property real panel_width: Math.min(width - 40, kind === 4 ? 560 : 460)
    // The column's cells, top to bottom, and the room they want.
    readonly property real title_height: title.implicitHeight
    readonly property real message_height: messagePart.item ? messagePart.item.height : 0
    readonly property real field_height: kind === 1 ? 32 : 0
    readonly property real swatches_height: swatchesPart.active ? 24 : 0
    readonly property real choices_height: choicesPart.item ? choicesPart.item.contentHeight : 0
    readonly property real about_height: aboutPart.item ? aboutPart.item.height : 0
    readonly property int cells: 3 + (messagePart.active ? 1 : 0) + (swatchesPart.active ? 1 : 0)
                                 + (choicesPart.active ? 1 : 0) + (aboutPart.active ? 1 : 0)
    readonly property real preferred_height: 32 + title_height + message_height + field_height + swatches_height
                                             + choices_height + about_height + 30 + 10 * (cells - 1)
    readonly property real panel_height: Math.min(height - 16, preferred_height)
    // What the panel lacks of its preferred height comes out of the list.
    readonly property real choices_room: Math.max(0, choices_height - (preferred_height - panel_height))

    readonly property real message_y: 16 + title_height + 10
    readonly property real field_y: message_y + (messagePart.active ? message_height + 10 : 0)
    readonly property real swatches_y: field_y + field_height + 10
    readonly property real choices_y: swatches_y + (swatchesPart.active ? 34 : 0)
    readonly property real about_y: choices_y

    // With the whole text selected, so typing replaces it.
    function focus_input() {
        dialogField.forceActiveFocus()
        dialogField.selectAll()
    }

    visible: kind !== 0

    Rectangle {
        objectName: "backdrop"
        width: dialogs.width
        height: dialogs.height
        color: Theme.scrim

        ClickArea {
            objectName: "backdrop_pointer"
            width: dialogs.width
            height: dialogs.height
            onClicked: dialogs.strip.dialog_close()
        }

        Rectangle {
            id: panel
            objectName: "dialog_panel"
            x: (dialogs.width - width) / 2
            y: (dialogs.height - height) / 2
            width: dialogs.panel_width
            height: dialogs.panel_height
            radius: 12
            color: Theme.surface
            border.width: 1
            border.color: Theme.border
            clip: true

            // Takes the clicks on the panel that no control takes, so they
            // neither close the dialog nor reach the window behind.
            ClickArea {
                objectName: "panel_pointer"
                width: panel.width
                height: panel.height
            }

            Text {
                id: title
                objectName: "dialog_title"
                x: 16
                y: 16
                width: panel.width - 32
                text: dialogs.strip.dialog_title
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: Theme.text_strong
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Loader {
                id: messagePart
                objectName: "message_part"
                y: dialogs.message_y
                active: dialogs.strip.dialog_message !== ""
                sourceComponent: Component {
                    Text {
                        objectName: "dialog_message"
                        x: 16
                        width: panel.width - 32
                        height: Math.ceil(implicitHeight)
                        text: dialogs.strip.dialog_message
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: Theme.text_muted
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            Rectangle {
                objectName: "field_box"
                x: 16
                y: dialogs.field_y
                width: panel.width - 32
                height: dialogs.field_height
                visible: dialogs.kind === 1
                radius: 7
                color: Theme.surface_alt
                border.width: 1
                border.color: dialogField.activeFocus ? Theme.primary : Theme.border

                TextInput {
                    id: dialogField
                    objectName: "dialog_field"
                    x: 10
                    width: panel.width - 52
                    height: dialogs.field_height
                    clip: true
                    text: dialogs.strip.dialog_input
                    font.pixelSize: 14
                    color: Theme.text_strong
                    selectionColor: Theme.accent
                    selectedTextColor: dialogs.system_dark ? "black" : "white"
                    selectByMouse: true
                    verticalAlignment: TextInput.AlignVCenter
                    Accessible.role: Accessible.EditableText
                    onTextChanged: {
                        if (text !== dialogs.strip.dialog_input)
                            dialogs.strip.dialog_input = text
                    }
                }
            }

            Loader {
                id: swatchesPart
                objectName: "swatches_part"
                y: dialogs.swatches_y
                active: dialogs.kind === 1 && dialogs.strip.dialog_show_colours
                sourceComponent: Component {
                    Row {
                        objectName: "swatch_row"
                        x: 16
                        width: panel.width - 32
                        height: 24
                        spacing: 8

                        Repeater {
                            model: dialogs.strip.palette
                            delegate: Rectangle {
                                objectName: "colour_swatch"
                                required property color colour
                                required property int index
                                width: 24
                                height: 24
                                radius: 12
                                color: colour
                                border.width: index === dialogs.strip.dialog_colour ? 3 : 0
                                border.color: Theme.text_strong

                                ClickArea {
                                    objectName: "swatch_pointer"
                                    width: 24
                                    height: 24
                                    onClicked: dialogs.strip.dialog_colour = parent.index
                                }
                            }
                        }
                    }
                }
            }

            Loader {
                id: choicesPart
                objectName: "choices_part"
                y: dialogs.choices_y
                active: dialogs.kind === 2
                sourceComponent: Component {
                    ChoiceList {
                        x: 16
                        width: panel.width - 32
                        height: dialogs.choices_room
                        strip: dialogs.strip
                    }
                }
            }

            Loader {
                id: aboutPart
                objectName: "about_part"
                y: dialogs.about_y
                active: dialogs.kind === 4
                sourceComponent: Component {
                    AboutPanel {
                        x: 16
                        width: panel.width - 32
                        text: dialogs.strip.about_text
                        toolkit_version: dialogs.strip.toolkit_version
                    }
                }
            }

            Item {
                id: buttons
                objectName: "buttons_row"
                x: 16
                y: panel.height - 16 - 30
                width: panel.width - 32
                height: 30

                Loader {
                    id: secondaryPart
                    objectName: "secondary_part"
                    active: dialogs.kind === 1 && dialogs.strip.dialog_has_secondary
                    sourceComponent: Component {
                        DialogButton {
                            objectName: "secondary_button"
                            label: dialogs.strip.dialog_secondary_label
                            destructive: true
                            onClicked: dialogs.strip.dialog_secondary()
                        }
                    }
                }

                Item {
                    objectName: "button_gap"
                    x: secondaryPart.item ? secondaryPart.item.width + 8 : 0
                    width: Math.max(0, (cancelPart.item ? cancelPart.x - 8 : primary.x - 8) - x)
                    height: 30
                }

                Loader {
                    id: cancelPart
                    objectName: "cancel_part"
                    x: primary.x - 8 - width
                    active: dialogs.kind !== 4
                    sourceComponent: Component {
                        DialogButton {
                            objectName: "cancel_button"
                            label: "Cancel"
                            onClicked: dialogs.strip.dialog_close()
                        }
                    }
                }

                DialogButton {
                    id: primary
                    objectName: "primary_button"
                    x: buttons.width - width
                    label: dialogs.kind === 4 ? "Close" : dialogs.strip.dialog_ok_label
                    destructive: dialogs.strip.dialog_destructive
                    primary: !dialogs.strip.dialog_destructive
                    onClicked: dialogs.strip.dialog_accept()
                }
            }
        }
    }
}
