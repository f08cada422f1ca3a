#pragma once
// The editor's control layer on the test machine: the real librarian behind the Editor bridge,
// the real device center over the stand-in interface library, and the debug lines the code
// writes, collected.

#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/OrvexControlLayer.h"
#include "app/shell/Editor.h"
#include "testsupport/app/EditorEventLoop.h"
#include "testsupport/app/EditorTestMachine.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>

// Every debug line while it lives.
class DebugLines {
public:
    DebugLines();
    ~DebugLines();
    QStringList lines() const;
    int count(const QString& line) const;
};

class ControllersOnMachine : public ::testing::Test {
protected:
    // Without a unit at start: units come with plug.
    virtual bool unitAtStart() const { return false; }
    // Smaller units make setlist transfers quick.
    virtual EditorTestMachine::Options machineOptions() const { return EditorTestMachine::Options(); }
    void SetUp() override;
    void TearDown() override;

    void makeLayer();
    void destroyLayer();

    QObjProperty* property(const QString& path) const;
    bool state(const QString& path) const;
    int value(const QString& path) const;
    QString string(const QString& path) const;
    QStringList stringList(const QString& path) const;
    void setState(const QString& path, bool state);
    void setValue(const QString& path, int value);
    void setString(const QString& path, const QString& string);
    // Until /Device/IsDeviceConnected is what is asked.
    bool waitConnected(bool connected = true);

    std::unique_ptr<EditorTestMachine> m_machine;
    std::unique_ptr<Editor> m_editor;
    std::unique_ptr<OrvexControlLayer> m_layer;
    std::unique_ptr<DebugLines> m_debug;
};
