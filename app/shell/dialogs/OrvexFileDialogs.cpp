/*
 * Runs a file dialog and writes the answer into the property tree as file URLs. Each operation
 * reads its start folder from a preference property, asks the provider, finds its target property
 * by path and type, and writes the target before it remembers the new folder. A cancelled dialog,
 * or a target that is missing or of another type, leaves both the target and the remembered folder
 * as they were.
 */
#include "app/shell/dialogs/OrvexFileDialogs.h"

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/shell/dialogs/FileDialogProvider.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QtDebug>

namespace {

QString fileUrlText(const QString& path) {
    return QUrl::fromLocalFile(path).toString();
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

} // namespace

OrvexFileDialogs::OrvexFileDialogs(ControlLayer* layer, FileDialogProvider* provider)
    : m_layer(layer), m_provider(provider) {}

// A case-sensitive substring search whose order matters when a filter names several types: "All
// (*.vxp *.vxs)" gives the setlists folder. Whatever matches none of the three, such as "*.wav",
// falls to the impulse-response folder.
QString OrvexFileDialogs::folderPropertyPath(const QString& nameFilter) {
    if (nameFilter.contains(QLatin1String("vxs"))) {
        return QStringLiteral("/Preferences/SetlistsFolder");
    }
    if (nameFilter.contains(QLatin1String("vxb"))) {
        return QStringLiteral("/Preferences/BundlesFolder");
    }
    if (nameFilter.contains(QLatin1String("vxp"))) {
        return QStringLiteral("/Preferences/PresetsFolder");
    }
    return QStringLiteral("/Preferences/IRsFolder");
}

// One underscore replaces each listed character, so the length stays the same: "../Escape" becomes
// ".._Escape", a single file name instead of a path.
QString OrvexFileDialogs::cleanedFileName(const QString& name) {
    QString cleaned = name;
    for (QChar c : QStringLiteral("/*?\"<>|:")) {
        cleaned.replace(c, QLatin1Char('_'));
    }
    return cleaned;
}

// A missing property, or one that is not a string property, reads as an empty folder.
QString OrvexFileDialogs::folderText(const QString& path) const {
    auto* folder = qobject_cast<QStringProperty*>(m_layer->getProperty(path));
    return folder ? folder->string() : QString();
}

void OrvexFileDialogs::setFolder(const QString& path, const QString& folder) const {
    if (auto* property = qobject_cast<QStringProperty*>(m_layer->getProperty(path))) {
        property->setString(folder);
    }
}

void OrvexFileDialogs::openFiles(bool selectMultiple, const QString& nameFilter,
                                 const QString& nameOfPropertyToChange) {
    const QString folderPath = folderPropertyPath(nameFilter);
    FileDialogRequest request;
    request.mode = selectMultiple ? FileDialogRequest::OpenFiles : FileDialogRequest::OpenFile;
    request.folder = folderText(folderPath);
    request.nameFilter = nameFilter;
    const QStringList files = m_provider->run(request);
    if (files.isEmpty()) {
        return;
    }
    // Looked up after the dialog has closed, so no property pointer is held while the dialog runs.
    QObject* target = m_layer->getProperty(nameOfPropertyToChange);
    // The type of the target decides how much is kept: a list property takes every file, a string
    // property only the first.
    if (auto* list = qobject_cast<QStringListProperty*>(target)) {
        QStringList urls;
        for (const QString& file : files) {
            urls << fileUrlText(file);
        }
        list->setStringList(urls);
    } else if (auto* text = qobject_cast<QStringProperty*>(target)) {
        text->setString(fileUrlText(files.first()));
    } else {
        return;
    }
    // With files from several folders, the first one decides where the next dialog starts.
    setFolder(folderPath, folderOf(files.first()));
}

void OrvexFileDialogs::saveFile(const QString& nameFilter, const QString& defaultFileName,
                                const QString& nameOfPropertyToChange) {
    const QString folderPath = folderPropertyPath(nameFilter);
    FileDialogRequest request;
    request.mode = FileDialogRequest::SaveFile;
    request.folder = folderText(folderPath);
    request.nameFilter = nameFilter;
    // Cleaned so that a "/" in the suggested name is not taken as a path to another folder.
    request.selectedName = cleanedFileName(defaultFileName);
    const QStringList files = m_provider->run(request);
    if (files.isEmpty()) {
        return;
    }
    QStringList urls;
    for (const QString& file : files) {
        urls << fileUrlText(file);
    }
    QObject* target = m_layer->getProperty(nameOfPropertyToChange);
    if (auto* text = qobject_cast<QStringProperty*>(target)) {
        text->setString(urls.first());
        setFolder(folderPath, folderOf(files.first()));
    } else if (auto* list = qobject_cast<QStringListProperty*>(target)) {
        list->setStringList(urls);
        setFolder(folderPath, folderOf(files.first()));
    }
}

void OrvexFileDialogs::savePresets() {
    // The bits of SelectedPresets index the names in SelectedSetlist. The last argument keeps a
    // selected preset even when its name equals the empty-slot text.
    exportSelection(QStringLiteral("/Preferences/PresetsFolder"), QStringLiteral("/Library/SelectedPresets"),
                    QStringLiteral("/Library/SelectedSetlist"), QStringLiteral("/Library/ExportPresets"),
                    QStringLiteral(".vxp"), false);
}

void OrvexFileDialogs::saveIRs() {
    exportSelection(QStringLiteral("/Preferences/IRsFolder"), QStringLiteral("/IR/SelectedIRs"),
                    QStringLiteral("/IR/IRs"), QStringLiteral("/IR/ExportIRs"), QStringLiteral(".wav"), true);
}

// Shared by both exports. It makes the folder and works out one URL per selected entry, but writes
// no files itself: the list goes to the target property.
void OrvexFileDialogs::exportSelection(const QString& folderPath, const QString& selectionPath,
                                       const QString& namesPath, const QString& targetPath,
                                       const QString& extension, bool skipEmptySlots) {
    FileDialogRequest request;
    request.mode = FileDialogRequest::Folder;
    request.folder = folderText(folderPath);
    const QStringList chosen = m_provider->run(request);
    if (chosen.isEmpty()) {
        return;
    }
    const QString folder = chosen.first();
    qDebug().noquote() << "OrvexFileDialogs::exportSelection() - folder " + folder;
    // Makes missing parents too and also succeeds when the folder already exists. It runs before
    // any property is written, so a failure changes none of them.
    if (!QDir().mkpath(folder)) {
        return;
    }
    auto* selection = qobject_cast<BitsetProperty*>(m_layer->getProperty(selectionPath));
    auto* names = qobject_cast<QStringListProperty*>(m_layer->getProperty(namesPath));
    auto* target = qobject_cast<QStringListProperty*>(m_layer->getProperty(targetPath));
    if (selection == nullptr || names == nullptr || target == nullptr) {
        return;
    }
    // Compared in translated form; with no translation installed it is "<EMPTY>" itself.
    const QString emptySlot = QCoreApplication::translate("Orvex", "<EMPTY>");
    const QList<bool> bits = selection->bitset();
    const QStringList nameList = names->stringList();
    QStringList urls;
    // Bits and names are paired by index, and the shorter list ends the loop.
    for (int i = 0; i < bits.size() && i < nameList.size(); ++i) {
        if (!bits[i] || (skipEmptySlots && nameList[i] == emptySlot)) {
            continue;
        }
        // Names come from the unit: a separator in one must not lead out of the chosen folder.
        const QString base = folder + QDir::separator() + cleanedFileName(nameList[i]);
        QString url = fileUrlText(base + extension);
        // Keeps the URLs of one export distinct: three entries named "Clean" give "Clean.vxp",
        // "Clean (1).vxp" and "Clean (2).vxp". The check sees cleaned names, so "a/b" and "a:b"
        // also count as equal.
        for (int n = 1; urls.contains(url); ++n) {
            url = fileUrlText(base + QStringLiteral(" (%1)").arg(n) + extension);
        }
        urls << url;
    }
    target->setStringList(urls);
    // Remembers the parent, not the chosen folder: after an export to "/x/export/new" the next
    // dialog starts in "/x/export".
    setFolder(folderPath, QFileInfo(folder).absolutePath());
}
