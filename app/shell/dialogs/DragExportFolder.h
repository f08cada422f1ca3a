#pragma once
// Where presets and impulse responses dragged out of the editor are written: a folder of this
// run only (mode 0700, removed with the object), so that no other user can plant a link under a
// name the editor is about to write.

#include <QString>
#include <QTemporaryDir>
#include <QUrl>

class DragExportFolder {
public:
    DragExportFolder();

    bool isValid() const { return m_folder.isValid(); }
    QString path() const { return m_folder.path(); }

    // The file URL of name + extension in the folder; an empty URL when it could not be made.
    QUrl fileUrl(const QString& name, const QString& extension) const;
    QUrl presetFileUrl(const QString& presetName) const {
        return fileUrl(presetName, QStringLiteral(".vxp"));
    }
    QUrl irFileUrl(const QString& irName) const { return fileUrl(irName, QStringLiteral(".wav")); }

private:
    QTemporaryDir m_folder;
};
