#pragma once
// The editor's root object: it builds, in a fixed order, the type registrations, the fonts, the
// Editor bridge, the control layer with its controllers and the QML engine with its context
// properties, then loads the main window. QML reaches it as "OrvexScriptRoot" for file dialogs,
// drag exports, platform values and reloading the interface.

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class DragExportFolder;
class Editor;
class FileDialogProvider;
class FileOpenRequestWatcher;
class NormalizationAlgorithmFactory;
class OrvexControlLayer;
class OrvexFileDialogs;
class QQmlApplicationEngine;

class Orvex : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool qmlWrapped READ qmlWrapped NOTIFY qmlWrappedChanged)

public:
    explicit Orvex(FileOpenRequestWatcher* watcher, QObject* parent = nullptr);
    ~Orvex() override;

    // The program's folder followed by "/EdLibResources/".
    static QString editorLibraryResourcesPath();
    // The QML files and the fonts, kept in this library.
    static void initResources();

    bool qmlWrapped() const { return true; }
    QString title() const { return m_title; }
    QQmlApplicationEngine* engine() const { return m_engine.get(); }
    OrvexControlLayer* controlLayer() const { return m_controlLayer.get(); }
    Editor* editor() const { return m_editor.get(); }
    // Where the dialogs come from; modal Qt file dialogs unless replaced.
    void setFileDialogProvider(std::unique_ptr<FileDialogProvider> provider);

    Q_INVOKABLE double getDpiIndependentFontSize(double fontSize);
    Q_INVOKABLE QUrl getTemporaryPresetFileName(QString presetName);
    Q_INVOKABLE QUrl getTemporaryIRFileName(QString irName);
    Q_INVOKABLE int getDoubleClickInterval();
    Q_INVOKABLE void execOpenFileDialog(bool selectMultiple, QString nameFilter,
                                        QString nameOfPropertyToChange);
    Q_INVOKABLE void execSaveFileDialog(QString nameFilter, QString defaultFileName,
                                        QString nameOfPropertyToChange);
    Q_INVOKABLE void execSavePresetsDialog();
    Q_INVOKABLE void execSaveIRsDialog();
    Q_INVOKABLE void processEvents();
    // A dragged preset or impulse response into a file; the impulse response by its row of the
    // sorted list. True when the file was written.
    Q_INVOKABLE bool exportPreset(int setlistIndex, int presetIndex, QString fileName);
    Q_INVOKABLE bool exportIR(int index, QString fileName);
    // The online manual's address from the settings group "Help" (keys "Host" and "AppId");
    // empty without a host.
    Q_INVOKABLE QString getOnlineHelpUrl();

public Q_SLOTS:
    void reloadQml();
    void onOpenFileRequest();
    void execOpenFileDialogPrivate(bool selectMultiple, QString nameFilter, QString nameOfPropertyToChange);
    void execSaveFileDialogPrivate(QString nameFilter, QString defaultFileName,
                                   QString nameOfPropertyToChange);
    void execSavePresetsDialogPrivate();
    void execSaveIRsDialogPrivate();

Q_SIGNALS:
    void qmlWrappedChanged();

private:
    static void registerTypes();
    static void registerControllerQmlTypes();
    void installFonts();

    QString m_mainQmlUrl;
    QString m_title;
    std::shared_ptr<Editor> m_editor;
    std::shared_ptr<NormalizationAlgorithmFactory> m_factory;
    std::shared_ptr<OrvexControlLayer> m_controlLayer;
    std::shared_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<FileDialogProvider> m_dialogProvider;
    std::unique_ptr<OrvexFileDialogs> m_dialogs;
    std::unique_ptr<DragExportFolder> m_dragFolder;
};
