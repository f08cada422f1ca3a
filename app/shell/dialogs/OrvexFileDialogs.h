#pragma once
// The root object's file dialogs over the property tree: where each starts, what the chosen
// files are written to, and the file names of a preset or impulse-response export.

#include <QString>
#include <QStringList>

class ControlLayer;
class FileDialogProvider;

class OrvexFileDialogs {
public:
    OrvexFileDialogs(ControlLayer* layer, FileDialogProvider* provider);

    // The folder property a dialog with this name filter starts in and remembers.
    static QString folderPropertyPath(const QString& nameFilter);
    // The characters / * ? " < > | : made underscores.
    static QString cleanedFileName(const QString& name);

    void openFiles(bool selectMultiple, const QString& nameFilter, const QString& nameOfPropertyToChange);
    void saveFile(const QString& nameFilter, const QString& defaultFileName,
                  const QString& nameOfPropertyToChange);
    void savePresets();
    void saveIRs();

private:
    QString folderText(const QString& path) const;
    void setFolder(const QString& path, const QString& folder) const;
    void exportSelection(const QString& folderPath, const QString& selectionPath, const QString& namesPath,
                         const QString& targetPath, const QString& extension, bool skipEmptySlots);

    ControlLayer* m_layer;
    FileDialogProvider* m_provider;
};
