/*
 * Reads the listed font files out of the program's resources and hands their bytes to Qt's font
 * database, one file at a time.
 */
#include "app/common/ApplicationFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QtDebug>

const char* const kApplicationFonts[12] = {
    "Roboto-Black.ttf",        "Roboto-BlackItalic.ttf", "Roboto-Bold.ttf",        "Roboto-BoldItalic.ttf",
    "Roboto-Italic.ttf",       "Roboto-Light.ttf",       "Roboto-LightItalic.ttf", "Roboto-Medium.ttf",
    "Roboto-MediumItalic.ttf", "Roboto-Regular.ttf",     "Roboto-Thin.ttf",        "Roboto-ThinItalic.ttf",
};

bool installApplicationFont(const char* fileName) {
    QFile file(QStringLiteral(":/fonts/") + QLatin1String(fileName));
    // The short circuit keeps a file that did not open from being read. Refused data gives -1, so
    // both failures end in the same warning.
    if (!file.open(QIODevice::ReadOnly) || QFontDatabase::addApplicationFontFromData(file.readAll()) < 0) {
        qWarning().noquote() << QStringLiteral("Can't install font: ") + QLatin1String(fileName);
        return false;
    }
    return true;
}

void installApplicationFonts() {
    for (const char* name : kApplicationFonts) {
        installApplicationFont(name);
    }
}
