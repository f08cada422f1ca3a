/*
 * Turns a FileDialogRequest into a QFileDialog, runs it modally and returns the chosen paths. The
 * mode decides both what can be picked and whether the dialog opens or saves.
 */
#include "app/shell/dialogs/FileDialogProvider.h"

#include <QFileDialog>

QStringList ModalFileDialogProvider::run(const FileDialogRequest& request) {
    QFileDialog dialog(nullptr, QString(), QString(), QString());
    dialog.setModal(true);
    dialog.setDirectory(request.folder);
    switch (request.mode) {
    case FileDialogRequest::OpenFile:
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case FileDialogRequest::OpenFiles:
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case FileDialogRequest::SaveFile:
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        break;
    case FileDialogRequest::Folder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        break;
    }
    // The folder dialog lists only folders, so request.nameFilter is ignored in that mode.
    if (request.mode != FileDialogRequest::Folder) {
        dialog.setNameFilter(request.nameFilter);
    }
    // Comes after setDirectory, so that a bare name is looked for in the requested folder.
    if (!request.selectedName.isEmpty()) {
        dialog.selectFile(request.selectedName);
    }
    // The empty list is how callers recognise a cancelled dialog.
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles();
}
