/*
 * Builds the window fonts: a sans-serif font at a given pixel size with a fallback list of narrow
 * families, and the system's general font for dialogs.
 */
#include "desktop/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStringList>

namespace tolvanix::desktop {

QFont TahomaFont(int pixel_size) {
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                    QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial Narrow"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixel_size);
  return font;
}

QFont DesktopFont() { return QFontDatabase::systemFont(QFontDatabase::GeneralFont); }

}  // namespace tolvanix::desktop
