#pragma once
// The root of the property tree. Its own object name stays empty, so paths begin below it. Every
// 50 ms it gives each controller of its tree one idle call.

#include <QObject>
#include <QString>

class ClockTimer;
class Controller;
class NormalizationAlgorithmFactory;
class QObjProperty;
class QUndoStack;

class ControlLayer : public QObject {
    Q_OBJECT

public:
    explicit ControlLayer(NormalizationAlgorithmFactory* factory, QObject* parent = nullptr);

    NormalizationAlgorithmFactory* factory() const { return m_factory; }
    // The editor's layer has none, so its properties store directly; the updater's owns one.
    QUndoStack* undoStack() const { return m_undoStack; }

    virtual void addController(Controller* controller);

public Q_SLOTS:
    // The property named by a slash path: every part but the last names a direct child
    // controller, the last a property anywhere below the last controller. Null when none.
    QObjProperty* getProperty(const QString& path) const;
    void onIdleTimeout();

private:
    NormalizationAlgorithmFactory* m_factory;
    QUndoStack* m_undoStack = nullptr;
    ClockTimer* m_idleTimer;
};
