/*
 * Gives tree nodes their name and their links to the layer, factory and undo stack. The name is
 * stored as the object name, which is what path lookups compare. In the updater build it also
 * makes child properties and passes each through adopt, so that their changes reach the derived
 * class's onPropertyChanged.
 */
#include "app/controllayer/Controller.h"

#ifdef KX_CONTROLLAYER_UPDATER
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#endif

Controller::Controller(const QString& name, ControlLayer* controlLayer,
                       NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent)
    : QObject(parent), m_controlLayer(controlLayer), m_factory(factory), m_undoStack(undoStack) {
    setObjectName(name);
}

#ifndef KX_CONTROLLAYER_UPDATER
void Controller::initialize() {}
#endif

// An empty body rather than a pure virtual, so a derived controller without periodic work need not
// override it.
void Controller::idle() {}

#ifdef KX_CONTROLLAYER_UPDATER
// The property is already constructed when it is connected, so its initial value does not reach
// onPropertyChanged. Returning the concrete type lets the create methods pass the result on
// without a cast.
template <typename Property> Property* Controller::adopt(Property* property) {
    connect(property, &QObjProperty::changed, this, &Controller::onPropertyChanged);
    return property;
}

TwoStateProperty* Controller::createTwoStateProperty(const QString& name, bool state) {
    // With this as parent the controller owns the property, and name lookups can find it. The
    // controller's own m_undoStack is not handed on.
    return adopt(new TwoStateProperty(name, state, m_factory, nullptr, this));
}

QStringProperty* Controller::createStringProperty(const QString& name, const QString& string, bool editable,
                                                  int maximumLength) {
    return adopt(new QStringProperty(name, string, editable, maximumLength, m_factory, nullptr, this));
}

QIntProperty* Controller::createIntProperty(const QString& name, int value, int minimum, int maximum) {
    return adopt(new QIntProperty(name, value, minimum, maximum, m_factory, nullptr, this));
}

QRealProperty* Controller::createRealProperty(const QString& name, double value, double minimum,
                                              double maximum, bool editable, const QString& displayName,
                                              const QString& displayFormat, int algorithm) {
    return adopt(new QRealProperty(name, value, minimum, maximum, editable, displayName, displayFormat,
                                   algorithm, m_factory, nullptr, this));
}
#endif
