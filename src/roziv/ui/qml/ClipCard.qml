import QtQuick
import Roziv.Ui

// One clip of the card strip: a 220 × 228 card with a header band in the
// colour of the clip's kind, a 200 × 146 preview chosen by the row's kind and
// a footer line. Everything it shows comes from its row of the cards model;
// a click raises clicked, the second click of a double click clicked and then
// activated. The card holds no state: a new look arrives as a new row, and
// the parts of the card exist only while their condition on the row holds.
Item {
    id: root
    objectName: "clip_card"

    // The row's roles, as the strip's card slot hands them over.
    required property QtObject card
    // The device pixels to a logical one where the card is drawn.
    property real device_ratio: 1

    signal clicked()
    signal activated()

    x: card.x
    y: 4
    width: 220
    height: 228

    Rectangle {
        objectName: "selection_ring"
        x: -3
        y: -3
        width: 226
        height: 234
        radius: 13
        color: Theme.primary
        visible: root.card.selected
    }

    // The shadow and the body with its border, both translucent in part.
    Bands {
        id: faceBands
        extent: 230
        device_ratio: root.device_ratio

        Item {
            id: faceBand
            required property int index
            y: faceBands.band_y(index)
            width: 220
            height: faceBands.band_height(index)
            clip: true

            Rectangle {
                objectName: faceBand.index === 0 ? "card_shadow" : ""
                y: 2 - faceBand.y
                width: 220
                height: 228
                radius: Theme.radius
                color: Theme.shadow
            }

            Rectangle {
                objectName: faceBand.index === 0 ? "card_body" : ""
                y: -faceBand.y
                width: 220
                height: 228
                radius: Theme.radius
                color: Theme.surface
                border.width: 1
                border.color: Theme.border
            }
        }
    }

    Rectangle {
        id: band
        objectName: "header_band"
        width: 220
        height: 46
        radius: Theme.radius
        color: root.card.kind_colour

        // Rounded at the top only: Qt Quick 6.4 has one radius for all four
        // corners, so a square strip covers the two bottom ones.
        Rectangle {
            objectName: "band_bottom"
            y: band.height - Theme.radius
            width: band.width
            height: Theme.radius
            color: band.color
        }

        // Backed in the band's text colour, on which the band's own colour
        // (the initial, or an icon drawn in it) stands out as the text does
        // on the band; an icon sits 2 px inside so the backing frames it.
        Rectangle {
            objectName: "icon_holder"
            x: 10
            y: 11
            width: 24
            height: 24
            radius: 6
            color: root.card.band_text

            Loader {
                objectName: "app_initial_part"
                active: !root.card.has_icon
                sourceComponent: Component {
                    Text {
                        objectName: "app_initial"
                        x: (24 - width) / 2
                        y: (24 - height) / 2
                        text: root.card.initial
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.weight: Font.Bold
                        color: root.card.kind_colour
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            Loader {
                objectName: "app_icon_part"
                active: root.card.has_icon
                sourceComponent: Component {
                    Image {
                        objectName: "app_icon"
                        x: 2
                        y: 2
                        width: 20
                        height: 20
                        source: root.card.app_icon
                        fillMode: Image.Stretch
                        smooth: true
                        Accessible.role: Accessible.Graphic
                    }
                }
            }
        }

        Text {
            objectName: "title_line"
            x: 42
            y: 6
            width: 138
            text: root.card.badge
            textFormat: Text.PlainText
            color: root.card.band_text
            font.pixelSize: 14
            font.weight: Font.DemiBold
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: metaLine
            objectName: "meta_line"
            readonly property string tail: "  \u00b7  " + root.card.age
            readonly property string whole: root.card.app_name !== "" ? root.card.app_name + tail : root.card.age
            x: 42
            y: 25
            width: 166
            // The age is what the line is for: a long application name gives
            // way before it (a pixel spare for the measure's rounding), and
            // only an age wider than the line is cut at its end.
            text: root.card.app_name === "" || metaMetrics.advanceWidth(whole) <= width ? whole
                  : metaMetrics.elidedText(root.card.app_name, Qt.ElideRight,
                                           Math.max(0, width - 1 - metaMetrics.advanceWidth(tail))) + tail
            textFormat: Text.PlainText
            color: root.card.band_text
            font.pointSize: 11.5 * 0.75
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: whole

            FontMetrics {
                id: metaMetrics
                font: metaLine.font
            }
        }

        Loader {
            objectName: "pin_dot_part"
            active: root.card.pinned
            sourceComponent: Component {
                Rectangle {
                    objectName: "pin_ring"
                    // Left of the quick-paste badge when there is one.
                    x: root.card.shortcut === "" ? 194 : 172
                    y: 8
                    width: 16
                    height: 16
                    radius: 8
                    color: "#ebffffff"

                    Rectangle {
                        objectName: "pin_dot"
                        x: 3.5
                        y: 3.5
                        width: 9
                        height: 9
                        radius: 4.5
                        color: root.card.pinboard_colour
                    }
                }
            }
        }

        Loader {
            objectName: "shortcut_part"
            active: root.card.shortcut !== ""
            sourceComponent: Component {
                Rectangle {
                    objectName: "shortcut_badge"
                    x: 192
                    y: 6
                    width: 20
                    height: 20
                    radius: 10
                    // The band darkened under a white number, lightened
                    // under a black one: the number only gains contrast.
                    color: Qt.rgba(1 - root.card.band_text.r, 1 - root.card.band_text.g, 1 - root.card.band_text.b,
                                   0x47 / 255)

                    Text {
                        objectName: "shortcut_number"
                        x: (20 - width) / 2
                        y: (20 - height) / 2
                        text: root.card.shortcut
                        textFormat: Text.PlainText
                        color: root.card.band_text
                        font.pixelSize: 12
                        font.weight: Font.DemiBold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }
    }

    Item {
        objectName: "preview_area"
        x: 10
        y: 54
        width: 200
        height: 146

        Item {
            objectName: "preview_clip"
            width: 200
            height: 146
            clip: true

            Loader {
                objectName: "preview_text_part"
                active: root.card.kind === 0 && !root.card.has_markup
                sourceComponent: Component {
                    Text {
                        objectName: "preview_text"
                        width: 200
                        height: 146
                        text: root.card.preview
                        textFormat: Text.PlainText
                        font.family: root.card.monospace ? Theme.mono_font : "Segoe UI"
                        font.pixelSize: root.card.monospace ? 12 : 13
                        color: Theme.text_strong
                        horizontalAlignment: Text.AlignLeft
                        verticalAlignment: Text.AlignTop
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            Loader {
                objectName: "preview_markup_part"
                active: root.card.kind === 0 && root.card.has_markup
                sourceComponent: Component {
                    // The only Text that reads markup: the model hands over
                    // StyledText that the converter made safe to show.
                    Text {
                        objectName: "preview_markup"
                        width: 200
                        height: 146
                        text: root.card.preview_markup
                        textFormat: Text.StyledText
                        font.family: root.card.monospace ? Theme.mono_font : "Segoe UI"
                        font.pixelSize: root.card.monospace ? 12 : 13
                        color: Theme.text_strong
                        linkColor: "#0000ff"
                        horizontalAlignment: Text.AlignLeft
                        verticalAlignment: Text.AlignTop
                        wrapMode: Text.Wrap
                        maximumLineCount: root.card.monospace ? 9 : 8
                        elide: Text.ElideNone
                        Accessible.ignored: true
                    }
                }
            }

            Loader {
                objectName: "image_part"
                active: root.card.kind === 1
                sourceComponent: Component {
                    Image {
                        objectName: "thumbnail"
                        x: (200 - width) / 2
                        y: (146 - height) / 2
                        width: root.card.thumb_width
                        height: root.card.thumb_height
                        source: root.card.thumbnail
                        fillMode: Image.Stretch
                        smooth: true
                        Accessible.role: Accessible.Graphic
                    }
                }
            }

            Loader {
                objectName: "files_part"
                active: root.card.kind === 2
                sourceComponent: Component {
                    CardFiles {
                        card: root.card
                    }
                }
            }

            Loader {
                objectName: "link_part"
                active: root.card.kind === 3
                sourceComponent: Component {
                    CardLink {
                        card: root.card
                    }
                }
            }

            Loader {
                objectName: "colour_part"
                active: root.card.kind === 4
                sourceComponent: Component {
                    CardColour {
                        card: root.card
                        device_ratio: root.device_ratio
                    }
                }
            }
        }
    }

    Text {
        objectName: "footer_line"
        readonly property bool titled: root.card.title !== ""
        x: 10
        y: 220 - height
        width: 200
        text: titled ? root.card.title : root.card.detail
        textFormat: Text.PlainText
        font.pixelSize: 11
        font.weight: titled ? Font.DemiBold : Font.Normal
        color: titled ? Theme.text_strong : Theme.text_muted
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // Last, so it takes every click on the card; wheel turns pass through to
    // the strip below.
    ClickArea {
        objectName: "card_pointer"
        width: root.width
        height: root.height
        onClicked: root.clicked()
        onActivated: root.activated()
    }
}
