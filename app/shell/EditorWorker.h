#pragma once
// Runs the librarian requests that the Editor queues, one at a time on a thread of its own:
// transfers of presets, setlists, bundles and impulse responses, their names, copies, moves and
// renames, and saving and loading the edit buffer. Every request slot ends with exactly one of
// requestCompleted() and error(), which lets the Editor start the next one.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

class IKxEditorLibrarian;
class KxString;

class EditorWorker : public QObject {
    Q_OBJECT
public:
    // The device identifier of every locator the worker builds; the librarian takes it for both
    // members of the family.
    static constexpr std::uint32_t kLocatorDevice = 0x00210001;

    explicit EditorWorker(IKxEditorLibrarian* librarian, QObject* parent = nullptr);

public Q_SLOTS:
    void setDeviceInfo(QString udid, uint32_t deviceID, uint32_t firmwareVersion);

    void clearPresets(uint32_t setlistIndex, QList<bool> presetsList, const QUrl& defaultPresetPath);
    void exportPresets(uint32_t setlistIndex, QList<bool> presetsList, const QStringList& destinationUrls);
    void importPresets(uint32_t setlistIndex, uint32_t firstPresetIndex, const QStringList& sourceUrls);
    void copyPresets(uint32_t sourceSetlistIndex, QList<bool> sourcePresetsList,
                     uint32_t destinationSetlistIndex, uint32_t destinationPresetIndex);
    void movePreset(uint32_t setlistIndex, uint32_t sourcePresetIndex, uint32_t destinationPresetIndex);
    void renamePreset(uint32_t setlistIndex, uint32_t presetIndex, const QString& name);
    void requestPresetNames(uint32_t setlistIndex, uint32_t firstPresetIndex, uint32_t lastPresetIndex);
    void loadSetlistsNames();
    void requestSetlistNames(uint32_t firstSetlistIndex, uint32_t lastSetlistIndex);
    void renameSetlist(uint32_t index, const QString& name);
    void exportSetlist(uint32_t setlistIndex, const QString& destinationUrl);
    void importSetlist(uint32_t setlistIndex, const QString& sourceUrl);
    void exportBundle(const QString& destinationUrl);
    void importBundle(const QString& sourceUrl);
    void loadIRNames();
    void requestIRNames(uint32_t startIndex, uint32_t endIndex);
    void renameIR(uint32_t index, const QString& name);
    void copyIR(uint32_t sourceIndex, uint32_t destinationIndex);
    void moveIR(uint32_t sourceIndex, uint32_t destinationIndex);
    void clearIRs(QList<bool> list);
    void importIRs(uint32_t firstIRIndex, const QStringList& sourceUrls);
    void exportIRs(QList<bool> iRsList, const QStringList& destinationUrls);
    void loadEditBufferFrom(uint32_t setlistIndex, uint32_t presetIndex);
    void saveEditBuffer();
    void saveEditBufferTo(const QString& filePath);

Q_SIGNALS:
    void requestCompleted();
    void error(uint32_t errorCode, QString errorString);
    void presetOperationStarted();
    void presetOperationFinished();
    void presetOperationProgressChanged(float progress);
    void iROperationStarted();
    void iROperationFinished();
    void iROperationProgressChanged(float progress);
    void presetName(uint32_t setlistIndex, uint32_t presetIndex, QString presetName);
    void setlistName(uint32_t setlistIndex, QString setlistName);
    void setlistsNamesLoaded(QStringList setlists);
    void irNamesLoaded(QStringList irList);
    void irName(uint32_t index, QString name);
    void importIRFailed(uint32_t startIIRIndex, uint32_t endIIRIndex);

private:
    KxString udid() const;
    KxString preset(uint32_t setlist, uint32_t preset) const;
    KxString setlist(uint32_t setlist) const;
    KxString ir(uint32_t index) const;
    // error() with the translated text, "%1" replaced by the code.
    void fail(std::int32_t code, const char* text);

    IKxEditorLibrarian* m_librarian;
    QString m_udid;
};
