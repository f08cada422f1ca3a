#pragma once
// A controller for tests: counts its idle calls and records every property change it is told of,
// with the property's text at that moment.

#include "app/controllayer/Controller.h"
#include "app/controllayer/QObjProperty.h"

#include <QStringList>

#include <functional>

class TestController : public Controller {
public:
    TestController(const QString& name, QObject* parent, ControlLayer* layer = nullptr,
                   NormalizationAlgorithmFactory* factory = nullptr, QUndoStack* undoStack = nullptr)
        : Controller(name, layer, factory, undoStack, parent) {}

    void onPropertyChanged() override {
        auto* property = qobject_cast<QObjProperty*>(sender());
        m_changes.append(property ? property->objectName() : QString());
        if (m_onChange) {
            m_onChange(property);
        }
    }
    void idle() override { ++m_idleCalls; }

    QStringList m_changes;
    std::function<void(QObjProperty*)> m_onChange;
    int m_idleCalls = 0;
};
