#pragma once
// The Editor bridge on the test machine: the real librarian connected to the simulated unit, the
// bridge's signals and notifications recorded in arrival order on the GUI thread.

#include "app/shell/Editor.h"
#include "app/shell/EditorWorker.h"
#include "testsupport/app/EditorEventLoop.h"
#include "testsupport/app/EditorTestMachine.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

struct ReceivedNote {
    QString name;
    bool isMap = false;
    QVariant info;
    QMap<QVariant, QVariant> map;
    bool onGuiThread = false;
};

// Every signal of a bridge or a worker as one line ("presetOperationProgressChanged 0.25",
// "error -4 Can not export preset.", "requestCompleted"), in arrival order.
class SignalLog {
public:
    void watch(Editor& editor);
    void watch(EditorWorker& worker);
    std::vector<std::string> take();
    const std::vector<std::string>& lines() const { return m_lines; }
    QStringList lastList;

private:
    std::vector<std::string> m_lines;
};

class EditorOnUnit : public ::testing::Test {
protected:
    virtual EditorTestMachine::Options options() const { return EditorTestMachine::Options(); }
    // Runs on the unit before the librarian connects.
    virtual void prepareUnit() {}
    void SetUp() override;
    void TearDown() override;

    void destroyEditor();
    // Until the bridge has no request waiting or running.
    bool waitIdle();
    bool waitForNote(const QString& name);
    // A worker on the test's own thread, for calling its slots one by one.
    std::unique_ptr<EditorWorker> directWorker();

    KxString irLocator(int index) const;
    KxString presetLocator(int setlist, int preset) const;
    std::string url(const std::string& name) const;
    // A mono WAV file named after its response, put into the slot through the librarian.
    void putIR(int index, const std::string& name);
    std::vector<std::string> irNames();
    std::vector<std::string> presetNames(int setlist, int count);

    std::unique_ptr<EditorTestMachine> m_machine;
    std::unique_ptr<Editor> m_editor;
    SignalLog m_log;
    std::vector<ReceivedNote> m_notes;
};
