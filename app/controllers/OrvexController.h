#pragma once
// What every controller of the editor shares: the Editor bridge, the slot through which library
// notifications arrive (queued on the GUI thread), and the factories that make its properties
// and child controllers. Every factory-made property reports its changes to onPropertyChanged
// before its setter returns.

#include "app/controllayer/Controller.h"
#include "app/controllayer/QObjProperty.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>

class BitsetProperty;
class Editor;
class QIntProperty;
class QRealProperty;
class QStringListProperty;
class QStringProperty;
class TwoStateProperty;

class OrvexController : public Controller {
    Q_OBJECT

public:
    OrvexController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                    NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

    Editor* editor() const { return m_editor; }

    QIntProperty* createIntProperty(const QString& name, int value, int minimum, int maximum);
    QIntProperty* createIntProperty(const QString& name, int value, int minimum, int maximum,
                                    const char* displayName);
    QIntProperty* createUndoableIntProperty(const QString& name, int value, int minimum, int maximum,
                                            const char* displayName);
    QRealProperty* createRealProperty(const QString& name, double value, double minimum, double maximum,
                                      double step, bool editable, const QString& displayName,
                                      const char* displayFormat, int algorithm);
    QStringProperty* createStringProperty(const QString& name, const QString& string, bool editable,
                                          int maximumLength);
    QStringProperty* createUndoableStringProperty(const QString& name, const char* string, bool editable,
                                                  int maximumLength);
    QStringProperty* createStringPropertyAlwaysNotify(const QString& name, const char* string, bool editable,
                                                      int maximumLength, bool alwaysNotify);
    TwoStateProperty* createTwoStateProperty(const QString& name, bool state);
    TwoStateProperty* createUndoableTwoStateProperty(const QString& name, bool state);
    QIntProperty* createIntPropertyWithStrings(const QString& name, int value, int minimum, int maximum,
                                               const QString& displayName, const QStringList& displayStrings);
    QIntProperty* createUndoableIntPropertyWithStrings(const QString& name, int value, int minimum,
                                                       int maximum, const char* displayName,
                                                       const QStringList& displayStrings);
    QRealProperty* createRealPropertyFromText(const QString& name, double value, double minimum,
                                              double maximum, double step, bool editable,
                                              const char* displayName, const char* displayFormat,
                                              int algorithm);
    QRealProperty* createUndoableRealProperty(const QString& name, double value, double minimum,
                                              double maximum, double step, bool editable,
                                              const QString& displayName, const char* displayFormat,
                                              int algorithm);
    QStringProperty* createAsciiStringProperty(const QString& name, const char* string, bool editable,
                                               int maximumLength, bool alwaysNotify);
    QStringListProperty* createStringListProperty(const QString& name, const QStringList& stringList);
    TwoStateProperty* createLabelledTwoStateProperty(const QString& name, const QString& displayName,
                                                     const QStringList& displayStrings, bool state);
    TwoStateProperty* createUndoableLabelledTwoStateProperty(const QString& name, const QString& displayName,
                                                             const QStringList& displayStrings, bool state);
    BitsetProperty* createBitsetProperty(const QString& name, const QList<bool>& flags);
    BitsetProperty* createUndoableBitsetProperty(const QString& name, const QList<bool>& flags);

    // A parameter's property from its control definition: "displayName", "value", "defaultValue",
    // "minimumValue", "maximumValue", "displayValue" (strings, or for a real a format or bands),
    // and for a real "step" and "algorithm".
    QIntProperty* createIntParamProperty(const QString& name, QJsonObject definition);
    QRealProperty* createRealParamProperty(const QString& name, QJsonObject definition);
    TwoStateProperty* createTwoStateParamProperty(const QString& name, QJsonObject definition);

    // A child controller of this one: made with the arguments of its own constructor followed by
    // this controller's layer, editor, factory and undo stack, wired to the library
    // notifications and not initialised (its owner sets it up).
    template <typename Child, typename... Arguments>
    Child* createChildController(const QString& name, Arguments&&... arguments) {
        auto* child = new Child(name, std::forward<Arguments>(arguments)..., controlLayer(), editor(),
                                factory(), undoStack(), this);
        adoptChild(child);
        return child;
    }

public Q_SLOTS:
    virtual void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                                     QMap<QVariant, QVariant> infoMap);

protected:
    // Null when the connection is refused; the property stays a child all the same.
    template <typename Property> Property* adopt(Property* property) {
        // Through the virtual slot, so the most derived controller's handler runs.
        if (!connect(property, &QObjProperty::changed, this, &Controller::onPropertyChanged)) {
            return nullptr;
        }
        return property;
    }
    void adoptChild(OrvexController* child);

private:
    Editor* m_editor;
};
