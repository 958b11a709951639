#pragma once
// The fonts the markup names are Windows fonts. The library bundles Debian
// fonts in their place and registers them as application fonts, substituted
// for the Windows families, so the markup keeps its family names:
//
//   "Segoe UI"            Open Sans (regular, semibold, bold)
//   "Consolas"            Inconsolata
//   "Segoe Fluent Icons"  Roziv Icons: Material Icons glyphs placed at the
//                         code points of the Windows icon font by
//                         fonts/icon_font.py at build time
//
// Where the Windows fonts exist they win: a substitution applies only to a
// family the system does not have.

#include <QString>

#include <expected>

namespace roziv::ui::qt {

// Registers the bundled fonts once per process and makes "Segoe UI" the
// application's default family. UI thread, after the application object
// exists. Error: the name of a font that did not load.
std::expected<void, QString> install_fonts();

}  // namespace roziv::ui::qt
