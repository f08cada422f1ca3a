#include "app/shell/dialogs/DragExportFolder.h"

#include <QDir>

// QTemporaryDir makes its folder readable by its owner only.
DragExportFolder::DragExportFolder() : m_folder(QDir::tempPath() + QStringLiteral("/Orvex-XXXXXX")) {}

QUrl DragExportFolder::fileUrl(const QString& name, const QString& extension) const {
    if (!m_folder.isValid()) {
        return QUrl();
    }
    // The name is kept as it is, but a separator in it must not lead out of the folder.
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    safe.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QUrl::fromLocalFile(m_folder.path() + QLatin1Char('/') + safe + extension);
}
