import QtQuick

// The message the card strip shows while it lists no card: one line, never
// wrapped or shortened, centred by its holder (a wider message is cut by the
// strip's clip at both ends alike).
Text {
    objectName: "empty_state"
    textFormat: Text.PlainText
    font.pixelSize: 14
    color: Theme.text_muted
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.NoWrap
    elide: Text.ElideNone
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
