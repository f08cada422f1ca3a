#pragma once
// An inner node of the property tree: a named object that owns properties and child controllers
// and turns their changes into work.

#include <QObject>
#include <QString>

class ControlLayer;
class NormalizationAlgorithmFactory;
class QUndoStack;
#ifdef KX_CONTROLLAYER_UPDATER
class QIntProperty;
class QRealProperty;
class QStringProperty;
class TwoStateProperty;
#endif

class Controller : public QObject {
    Q_OBJECT

public:
    Controller(const QString& name, ControlLayer* controlLayer, NormalizationAlgorithmFactory* factory,
               QUndoStack* undoStack, QObject* parent);

    NormalizationAlgorithmFactory* factory() const { return m_factory; }
    ControlLayer* controlLayer() const { return m_controlLayer; }
    QUndoStack* undoStack() const { return m_undoStack; }

#ifdef KX_CONTROLLAYER_UPDATER
    // Each creates a child property without an undo stack and connects its changed signal to
    // onPropertyChanged.
    TwoStateProperty* createTwoStateProperty(const QString& name, bool state);
    QStringProperty* createStringProperty(const QString& name, const QString& string, bool editable,
                                          int maximumLength);
    QIntProperty* createIntProperty(const QString& name, int value, int minimum, int maximum);
    QRealProperty* createRealProperty(const QString& name, double value, double minimum, double maximum,
                                      bool editable, const QString& displayName, const QString& displayFormat,
                                      int algorithm);
#endif

public Q_SLOTS:
    // Runs inside the setter of every property connected to it; sender() is the property.
    virtual void onPropertyChanged() = 0;
#ifndef KX_CONTROLLAYER_UPDATER
    virtual void initialize();
#endif
    // Called once per idle tick of the layer; a hook no controller needs yet.
    virtual void idle();

private:
#ifdef KX_CONTROLLAYER_UPDATER
    template <typename Property> Property* adopt(Property* property);
#endif

    ControlLayer* m_controlLayer;
    NormalizationAlgorithmFactory* m_factory;
    QUndoStack* m_undoStack;
};
