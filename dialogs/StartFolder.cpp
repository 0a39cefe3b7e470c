/*
 * Picks the folder at compile time, so a build holds only one of the two.
 */
#include "dialogs/StartFolder.h"

#include <QDir>

namespace vardeen {

QString startFolder() {
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\");
#else
    return QDir::homePath();
#endif
}

} // namespace vardeen
