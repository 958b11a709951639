import QtQuick
import Roziv.Ui

// The preview of a file list: a document glyph and, 8 px after it, the file
// names, wrapped and cut with "…" below the 146 px preview.
Item {
    id: row
    objectName: "file_list_row"

    required property QtObject card

    width: 200
    height: 146

    Text {
        id: glyph
        objectName: "document_glyph"
        height: 146
        text: "\ue8a5"
        textFormat: Text.PlainText
        font.family: Theme.icon_font
        font.pixelSize: 26
        color: Theme.text_muted
        verticalAlignment: Text.AlignTop
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "file_text"
        x: glyph.width + 8
        width: Math.min(Math.ceil(implicitWidth), row.width - x)
        height: 146
        text: row.card.file_text
        textFormat: Text.PlainText
        font.pointSize: 12.5 * 0.75
        color: Theme.text_strong
        verticalAlignment: Text.AlignTop
        wrapMode: Text.Wrap
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
