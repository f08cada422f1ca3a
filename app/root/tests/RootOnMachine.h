#pragma once
// The editor's root object on the test machine: the real Editor bridge, control layer and main
// window over the stand-in interface library, a unit plugged in when a case asks for one.

#include "app/root/Orvex.h"
#include "app/shell/FileOpenRequestWatcher.h"
#include "testsupport/app/EditorTestMachine.h"

#include <gtest/gtest.h>

#include <QString>

#include <memory>

class QObjProperty;
class QQuickWindow;

class RootOnMachine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs the floor unit in and waits until the layer says it is connected.
    bool connectUnit();
    QQuickWindow* window() const;
    QObjProperty* property(const QString& path) const;
    QString string(const QString& path) const;

    std::unique_ptr<EditorTestMachine> m_machine;
    std::unique_ptr<FileOpenRequestWatcher> m_watcher;
    std::unique_ptr<Orvex> m_root;
};
