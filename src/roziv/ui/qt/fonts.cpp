#include "fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#include <array>

namespace roziv::ui::qt {
namespace {

// In the library's resources.
constexpr std::array<const char*, 6> FILES = {"OpenSans-Regular.ttf", "OpenSans-Semibold.ttf", "OpenSans-Bold.ttf",
                                              "Inconsolata.otf",      "RozivIcons.ttf",        "Symbola_hint.ttf"};

// The families the markup names and the bundled families that stand in for
// them, in the order tried; Symbola draws the emoji and symbols of clips
// that the text fonts lack, as Windows falls back to its emoji font.
struct Substitution {
  const char* windows;
  std::array<const char*, 2> bundled;
};
constexpr std::array<Substitution, 3> SUBSTITUTIONS = {{
    {"Segoe UI", {"Open Sans", "Symbola"}},
    {"Consolas", {"Inconsolata", "Symbola"}},
    {"Segoe Fluent Icons", {"Roziv Icons", nullptr}},
}};

}  // namespace

std::expected<void, QString> install_fonts() {
  static const std::expected<void, QString> result = []() -> std::expected<void, QString> {
    for (const char* file : FILES) {
      const QString path = QStringLiteral(":/roziv/fonts/") + QLatin1String(file);
      if (QFontDatabase::addApplicationFont(path) < 0) return std::unexpected(path);
    }
    for (const Substitution& s : SUBSTITUTIONS) {
      if (QFontDatabase::hasFamily(QLatin1String(s.windows))) continue;
      QStringList families;
      for (const char* family : s.bundled) {
        if (family) families << QLatin1String(family);
      }
      QFont::insertSubstitutions(QLatin1String(s.windows), families);
    }
    QGuiApplication::setFont(QFont(QStringLiteral("Segoe UI")));
    return {};
  }();
  return result;
}

}  // namespace roziv::ui::qt
