import QtQuick
import Roziv.Ui

// The preview of a link: a globe glyph and the host in the primary colour,
// and 6 px below them the link itself, plain or with the search matches
// highlighted. Lines below the preview are cut by the card's preview clip.
Item {
    id: column
    objectName: "link_column"

    required property QtObject card

    width: 200
    height: 146

    Item {
        id: hostRow
        objectName: "host_row"
        width: 200
        height: Math.ceil(Math.max(globe.implicitHeight, host.implicitHeight))

        Text {
            id: globe
            objectName: "globe_glyph"
            height: hostRow.height
            text: "\ue774"
            textFormat: Text.PlainText
            font.family: Theme.icon_font
            font.pixelSize: 15
            color: Theme.primary
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: host
            objectName: "host_text"
            x: globe.width + 6
            width: Math.min(Math.ceil(implicitWidth), hostRow.width - x)
            height: hostRow.height
            text: column.card.link_host
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Theme.primary
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Loader {
        objectName: "link_text_part"
        y: hostRow.height + 6
        active: !column.card.has_markup
        sourceComponent: Component {
            Text {
                objectName: "link_text"
                width: 200
                height: Math.ceil(implicitHeight)
                text: column.card.link_text
                textFormat: Text.PlainText
                font.pointSize: 11.5 * 0.75
                color: Theme.text_muted
                verticalAlignment: Text.AlignTop
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Loader {
        objectName: "link_markup_part"
        y: hostRow.height + 6
        active: column.card.has_markup
        sourceComponent: Component {
            Text {
                objectName: "link_markup"
                width: 200
                height: Math.ceil(implicitHeight)
                text: column.card.preview_markup
                textFormat: Text.StyledText
                font.pointSize: 11.5 * 0.75
                color: Theme.text_muted
                linkColor: "#0000ff"
                verticalAlignment: Text.AlignTop
                wrapMode: Text.Wrap
                maximumLineCount: 7
                elide: Text.ElideNone
                Accessible.ignored: true
            }
        }
    }
}
