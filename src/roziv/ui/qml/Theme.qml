pragma Singleton
import QtQuick

// The colours, fonts and corner radius every part of one window draws with.
// A singleton per engine: each top-level window has its own engine, so its
// own Theme. Only the controller writes the two flags; every colour follows
// them at once.
QtObject {
    property bool dark: true
    property bool translucent: false

    readonly property color accent: "#3b82f6"
    readonly property color on_accent: "#ffffff"
    // A label in the header on an accent fill (the selected tab and chip):
    // white reads at only 3.7:1 on the accent, black at 5.7:1.
    readonly property color label_on_accent: "#000000"
    readonly property color window_background: dark ? (translucent ? "#c41e1f24" : "#1c1d21")
                                                    : (translucent ? "#d0f3f3f6" : "#f3f3f5")
    readonly property color border: dark ? "#1cffffff" : "#17000000"
    readonly property color fill: dark ? "#12ffffff" : "#0b000000"
    readonly property color hover: dark ? "#1fffffff" : "#14000000"
    readonly property color text: dark ? "#d4d5d9" : "#3a3b40"
    readonly property color danger: "#e5484d"
    readonly property color text_muted: dark ? "#9a9ca3" : "#686a71"
    readonly property color highlight: dark ? "#fbbf24" : "#b45309"
    readonly property string icon_font: "Segoe Fluent Icons"
    readonly property string mono_font: "Consolas"
    readonly property real radius: 10
    readonly property color primary: dark ? "#60a5fa" : "#2563eb"
    // A focus ring on an accent fill: at least 3:1 against the accent and
    // against the window behind it, which white is not on the light one.
    readonly property color ring_on_accent: dark ? "#ffffff" : "#1d1d1f"
    readonly property color scrim: dark ? "#99000000" : "#55000000"
    readonly property color shadow: dark ? "#40000000" : "#1c000000"
    readonly property color surface: dark ? "#2a2c32" : "#ffffff"
    readonly property color surface_alt: dark ? "#33353c" : "#f0f0f3"
    readonly property color text_strong: dark ? "#e8e8ea" : "#1d1d1f"
}
