#pragma once
// The librarian side of the interface under /Library: the unit's 8 setlists of 128 presets, the
// patch list's selection, the loaded preset, renames, the clipboard, drags within the list,
// clears, and the import and export of presets, setlists and bundles. Property writes from the
// interface become Editor bridge requests; the bridge's results come back as names and progress.

#include "app/controllers/OrvexController.h"

#include <QList>

#include <cstdint>
#include <functional>

class StringListPropertyModel;

class LibraryController : public OrvexController {
    Q_OBJECT

public:
    enum Constants { kMaxPresetNameLength = 16, kMaxSetlistNameLength = 16 };
    Q_ENUM(Constants)
    static constexpr int kSetlists = 8;
    static constexpr int kPresets = 128;

    // Shows the opened-file notice (title, text); a parentless information box unless replaced.
    using MessageBox = std::function<void(const QString& title, const QString& text)>;
    static void setMessageBox(MessageBox messageBox);

    LibraryController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                      NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);
    ~LibraryController() override;

    StringListPropertyModel* selectedSetListModel() const { return m_selectedSetListModel; }

public Q_SLOTS:
    void onPresetName(uint32_t setlistIndex, uint32_t presetIndex, QString name);
    void onSetlistName(uint32_t setlistIndex, QString name);
    void onSetlistsNamesLoaded(QStringList setlistsNames);
    void onPresetTaskProgressChanged(float progress);
    void onEditorTaskStarted();
    void onPresetTaskStarted();
    void onPresetTaskFinished();
    void onEditorTaskFinished();
    void handleOpenFileRequest(const QString& path);
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    // The setlist and preset the edit buffer was loaded from; false when the librarian cannot say.
    bool currentPreset(uint32_t& setlist, uint32_t& preset) const;
    void trackLoadedPreset();
    void onCurrentIndexChanged();
    void onTaskProgress(const QMap<QVariant, QVariant>& info);
    void onPresetMoved(const QMap<QVariant, QVariant>& info);
    void exportPresets();
    void importPresets();
    void clearPresets();
    void pastePresets();
    void dragCopyPreset();
    void movePreset();
    void dropClipboard();
    void resetDragIndexes();
    void renameSetlist();
    void renamePreset();
    void setOperationName(const char* text);
    QList<QObjProperty*> actions() const;

    QIntProperty* m_currentSetlistIndex;
    QIntProperty* m_currentPresetIndex;
    QIntProperty* m_selectedSetlistIndex;
    QIntProperty* m_lastSelectedPresetIndex;
    BitsetProperty* m_selectedPresets;
    QStringListProperty* m_selectedSetlist;
    QStringListProperty* m_setlistNames;
    QStringProperty* m_renameSetlist;
    QStringListProperty* m_exportPresets;
    QStringListProperty* m_importPresets;
    TwoStateProperty* m_importPresetsConfirmation;
    QStringProperty* m_exportSetlist;
    QStringProperty* m_importSetlist;
    QStringProperty* m_exportBundle;
    QStringProperty* m_importBundle;
    QRealProperty* m_operationProgress;
    TwoStateProperty* m_operationRunning;
    QStringProperty* m_renamePreset;
    TwoStateProperty* m_clearPreset;
    QIntProperty* m_dragSourceSetlistIndex;
    QIntProperty* m_dragSourcePresetIndex;
    QIntProperty* m_dragDestinationPresetIndex;
    QIntProperty* m_copySourceSetlistIndex;
    BitsetProperty* m_copySourcePresetIndex;
    TwoStateProperty* m_copyPreset;
    TwoStateProperty* m_dragCopyPreset;
    TwoStateProperty* m_movePreset;
    QStringProperty* m_currentPresetName;
    StringListPropertyModel* m_selectedSetListModel;
    // Raised while the controller moves the current indexes itself to follow the unit.
    bool m_echoGuard = false;
};
