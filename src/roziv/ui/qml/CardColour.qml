import QtQuick
import Roziv.Ui

// The preview of a copied colour: a 116 px swatch in the colour and, 8 px
// below it, the colour's text in the monospace font, cut at 200 px.
Item {
    id: column
    objectName: "colour_column"

    required property QtObject card
    // The device pixels to a logical one where the card is drawn.
    property real device_ratio: 1

    width: 200
    height: 146

    // Its border is translucent.
    Bands {
        id: swatchBands
        extent: 116
        device_ratio: column.device_ratio

        Item {
            id: swatchBand
            required property int index
            y: swatchBands.band_y(index)
            width: 200
            height: swatchBands.band_height(index)
            clip: true

            Rectangle {
                objectName: swatchBand.index === 0 ? "swatch" : ""
                y: -swatchBand.y
                width: 200
                height: 116
                radius: 8
                color: column.card.clip_colour
                border.width: 1
                border.color: Theme.border
            }
        }
    }

    Text {
        objectName: "colour_text"
        y: 124
        width: 200
        // The room below the swatch, or the line's own height if taller.
        height: Math.max(22, Math.ceil(implicitHeight))
        text: column.card.colour_text
        textFormat: Text.PlainText
        font.family: Theme.mono_font
        font.pixelSize: 15
        color: Theme.text_strong
        verticalAlignment: Text.AlignTop
        wrapMode: Text.NoWrap
        clip: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
