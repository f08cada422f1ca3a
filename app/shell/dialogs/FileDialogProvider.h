#pragma once
// Where the editor's file dialogs come from: modal Qt file dialogs in the program, a script in
// tests.

#include <QString>
#include <QStringList>

struct FileDialogRequest {
    enum Mode { OpenFile, OpenFiles, SaveFile, Folder };
    Mode mode = OpenFile;
    QString folder;
    QString nameFilter;
    QString selectedName;
};

class FileDialogProvider {
public:
    virtual ~FileDialogProvider() = default;
    // The chosen local paths; empty when the user cancelled.
    virtual QStringList run(const FileDialogRequest& request) = 0;
};

// A modal QFileDialog with no parent.
class ModalFileDialogProvider : public FileDialogProvider {
public:
    QStringList run(const FileDialogRequest& request) override;
};
