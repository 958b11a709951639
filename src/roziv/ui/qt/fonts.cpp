#include "fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#include <array>

namespace roziv::ui::qt {
namespace {

struct Bundled {
  const char* file;        // in the library's resources
  const char* windows;     // the family the markup names
  const char* substitute;  // the family the bundled file holds
};

constexpr std::array<Bundled, 5> FONTS = {{
    {"OpenSans-Regular.ttf", "Segoe UI", "Open Sans"},
    {"OpenSans-Semibold.ttf", "Segoe UI", "Open Sans"},
    {"OpenSans-Bold.ttf", "Segoe UI", "Open Sans"},
    {"Inconsolata.otf", "Consolas", "Inconsolata"},
    {"RozivIcons.ttf", "Segoe Fluent Icons", "Roziv Icons"},
}};

}  // namespace

std::expected<void, QString> install_fonts() {
  static const std::expected<void, QString> result = []() -> std::expected<void, QString> {
    for (const Bundled& font : FONTS) {
      const QString path = QStringLiteral(":/roziv/fonts/") + QLatin1String(font.file);
      if (QFontDatabase::addApplicationFont(path) < 0) return std::unexpected(path);
      if (!QFontDatabase::hasFamily(QLatin1String(font.windows))) {
        QFont::insertSubstitution(QLatin1String(font.windows), QLatin1String(font.substitute));
      }
    }
    QGuiApplication::setFont(QFont(QStringLiteral("Segoe UI")));
    return {};
  }();
  return result;
}

}  // namespace roziv::ui::qt
