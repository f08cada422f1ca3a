/*
 * Makes the properties and child controllers that the editor's controllers are built from. Each
 * factory method constructs a property with this controller as parent and passes it through adopt,
 * which connects its change signal to onPropertyChanged. The variants differ mainly in whether the
 * property gets the undo stack or null, and in how display texts are supplied. The three param
 * methods read everything from a JSON definition instead, and set the default value once the
 * property is connected. Child controllers go through adoptChild, which connects them to the
 * library notifications but leaves their initialisation to the owner.
 */
#include "app/controllers/OrvexController.h"

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/shell/Editor.h"

#include <QJsonArray>

namespace {

// A value that is not an array gives an empty list, which callers take as "no texts". An element
// that is not a string becomes an empty string and keeps its place, so the later texts don't shift
// to a lower index.
QStringList textsOf(const QJsonValue& value) {
    QStringList texts;
    for (const QJsonValue& element : value.toArray()) {
        texts.append(element.toString());
    }
    return texts;
}

} // namespace

OrvexController::OrvexController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                                 NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                 QObject* parent)
    : Controller(name, controlLayer, factory, undoStack, parent), m_editor(editor) {}

// Does nothing by default. Controllers that react to library notifications override it, and as the
// connections name this virtual slot, the override is what runs.
void OrvexController::onEdLibNotification(QString, bool, QVariant, QMap<QVariant, QVariant>) {}

// Reparents the child only if its constructor did not already do so, then connects it to the
// editor directly, so the child gets notifications without this controller passing them on. Call
// it once per child: a second call would add a second connection and deliver each notification
// twice.
void OrvexController::adoptChild(OrvexController* child) {
    if (child->parent() != this) {
        child->setParent(this);
    }
    if (m_editor != nullptr) {
        connect(m_editor, &Editor::edLibNotification, child, &OrvexController::onEdLibNotification);
    }
}

// The null in the undo stack's place is what sets this apart from the undoable variants; the empty
// QString is the display name.
QIntProperty* OrvexController::createIntProperty(const QString& name, int value, int minimum, int maximum) {
    return adopt(new QIntProperty(name, value, minimum, maximum, QString(), factory(), nullptr, this));
}

// The display name is decoded as UTF-8, so a literal with non-ASCII characters must be stored as
// UTF-8 in the source.
QIntProperty* OrvexController::createIntProperty(const QString& name, int value, int minimum, int maximum,
                                                 const char* displayName) {
    return adopt(new QIntProperty(name, value, minimum, maximum, QString::fromUtf8(displayName), factory(),
                                  nullptr, this));
}

// Takes the same arguments as the overload above but hands over this controller's undo stack.
QIntProperty* OrvexController::createUndoableIntProperty(const QString& name, int value, int minimum,
                                                         int maximum, const char* displayName) {
    return adopt(new QIntProperty(name, value, minimum, maximum, QString::fromUtf8(displayName), factory(),
                                  undoStack(), this));
}

// The display name comes as a QString, ready translated or computed, while the format is UTF-8
// text. createRealPropertyFromText takes both as UTF-8.
QRealProperty* OrvexController::createRealProperty(const QString& name, double value, double minimum,
                                                   double maximum, double step, bool editable,
                                                   const QString& displayName, const char* displayFormat,
                                                   int algorithm) {
    return adopt(new QRealProperty(name, value, minimum, maximum, step, editable, displayName,
                                   QString::fromUtf8(displayFormat), algorithm, factory(), nullptr, this));
}

// The false passed on is the always-notify flag, which this method and the undoable one below fix
// and createStringPropertyAlwaysNotify leaves to the caller.
QStringProperty* OrvexController::createStringProperty(const QString& name, const QString& string,
                                                       bool editable, int maximumLength) {
    return adopt(new QStringProperty(name, string, editable, maximumLength, false, factory(), nullptr, this));
}

QStringProperty* OrvexController::createUndoableStringProperty(const QString& name, const char* string,
                                                               bool editable, int maximumLength) {
    return adopt(new QStringProperty(name, QString::fromUtf8(string), editable, maximumLength, false,
                                     factory(), undoStack(), this));
}

// Also hands over the undo stack, which the name does not say. For a caller-chosen notify flag
// without undo, use createAsciiStringProperty.
QStringProperty* OrvexController::createStringPropertyAlwaysNotify(const QString& name, const char* string,
                                                                   bool editable, int maximumLength,
                                                                   bool alwaysNotify) {
    return adopt(new QStringProperty(name, QString::fromUtf8(string), editable, maximumLength, alwaysNotify,
                                     factory(), undoStack(), this));
}

TwoStateProperty* OrvexController::createTwoStateProperty(const QString& name, bool state) {
    return adopt(new TwoStateProperty(name, state, factory(), nullptr, this));
}

TwoStateProperty* OrvexController::createUndoableTwoStateProperty(const QString& name, bool state) {
    return adopt(new TwoStateProperty(name, state, factory(), undoStack(), this));
}

// The display strings select another QIntProperty constructor; the range is still given by minimum
// and maximum and is not derived from the number of strings.
QIntProperty* OrvexController::createIntPropertyWithStrings(const QString& name, int value, int minimum,
                                                            int maximum, const QString& displayName,
                                                            const QStringList& displayStrings) {
    return adopt(new QIntProperty(name, value, minimum, maximum, displayName, displayStrings, factory(),
                                  nullptr, this));
}

QIntProperty* OrvexController::createUndoableIntPropertyWithStrings(const QString& name, int value,
                                                                    int minimum, int maximum,
                                                                    const char* displayName,
                                                                    const QStringList& displayStrings) {
    return adopt(new QIntProperty(name, value, minimum, maximum, QString::fromUtf8(displayName),
                                  displayStrings, factory(), undoStack(), this));
}

QRealProperty* OrvexController::createRealPropertyFromText(const QString& name, double value, double minimum,
                                                           double maximum, double step, bool editable,
                                                           const char* displayName, const char* displayFormat,
                                                           int algorithm) {
    return adopt(new QRealProperty(name, value, minimum, maximum, step, editable,
                                   QString::fromUtf8(displayName), QString::fromUtf8(displayFormat),
                                   algorithm, factory(), nullptr, this));
}

QRealProperty* OrvexController::createUndoableRealProperty(const QString& name, double value, double minimum,
                                                           double maximum, double step, bool editable,
                                                           const QString& displayName,
                                                           const char* displayFormat, int algorithm) {
    return adopt(new QRealProperty(name, value, minimum, maximum, step, editable, displayName,
                                   QString::fromUtf8(displayFormat), algorithm, factory(), undoStack(),
                                   this));
}

// The counterpart of createStringPropertyAlwaysNotify without the undo stack. The text is decoded
// as UTF-8, which leaves plain ASCII unchanged.
QStringProperty* OrvexController::createAsciiStringProperty(const QString& name, const char* string,
                                                            bool editable, int maximumLength,
                                                            bool alwaysNotify) {
    return adopt(new QStringProperty(name, QString::fromUtf8(string), editable, maximumLength, alwaysNotify,
                                     factory(), nullptr, this));
}

QStringListProperty* OrvexController::createStringListProperty(const QString& name,
                                                               const QStringList& stringList) {
    return adopt(new QStringListProperty(name, stringList, factory(), nullptr, this));
}

// The display name and strings come before the state here, unlike in createTwoStateProperty, which
// has neither.
TwoStateProperty* OrvexController::createLabelledTwoStateProperty(const QString& name,
                                                                  const QString& displayName,
                                                                  const QStringList& displayStrings,
                                                                  bool state) {
    return adopt(new TwoStateProperty(name, displayName, displayStrings, state, factory(), nullptr, this));
}

TwoStateProperty* OrvexController::createUndoableLabelledTwoStateProperty(const QString& name,
                                                                          const QString& displayName,
                                                                          const QStringList& displayStrings,
                                                                          bool state) {
    return adopt(
        new TwoStateProperty(name, displayName, displayStrings, state, factory(), undoStack(), this));
}

// The length of the flag list sets how many entries the property starts with; an empty list is
// accepted, and OutputController starts its selection that way.
BitsetProperty* OrvexController::createBitsetProperty(const QString& name, const QList<bool>& flags) {
    return adopt(new BitsetProperty(name, flags, factory(), nullptr, this));
}

BitsetProperty* OrvexController::createUndoableBitsetProperty(const QString& name, const QList<bool>& flags) {
    return adopt(new BitsetProperty(name, flags, factory(), undoStack(), this));
}

// Missing keys do not fail: a number reads as 0 and a text as empty. toInt also gives 0 for a
// number that is not whole, so a "maximumValue" of 2.5 becomes 0, not 2. Definitions for this
// method must therefore hold whole numbers.
QIntProperty* OrvexController::createIntParamProperty(const QString& name, QJsonObject definition) {
    const QStringList texts = textsOf(definition.value(QStringLiteral("displayValue")));
    const QString displayName = definition.value(QStringLiteral("displayName")).toString();
    const int value = definition.value(QStringLiteral("value")).toInt();
    const int minimum = definition.value(QStringLiteral("minimumValue")).toInt();
    const int maximum = definition.value(QStringLiteral("maximumValue")).toInt();
    // Without texts the constructor that takes no strings is used, rather than passing it an empty
    // list. Both forms get the undo stack.
    auto* property = texts.isEmpty() ? new QIntProperty(name, value, minimum, maximum, displayName, factory(),
                                                        undoStack(), this)
                                     : new QIntProperty(name, value, minimum, maximum, displayName, texts,
                                                        factory(), undoStack(), this);
    // A refused connection ends the method before the default is set. The caller gets null, while
    // the property lives on as a child of this controller.
    if (adopt(property) == nullptr) {
        return nullptr;
    }
    property->setDefaultValue(definition.value(QStringLiteral("defaultValue")).toInt());
    return property;
}

// toBool accepts only JSON true and false: a "value" of 1, or a missing one, reads as false. The
// same goes for "defaultValue" below.
TwoStateProperty* OrvexController::createTwoStateParamProperty(const QString& name, QJsonObject definition) {
    auto* property = new TwoStateProperty(name, definition.value(QStringLiteral("displayName")).toString(),
                                          textsOf(definition.value(QStringLiteral("displayValue"))),
                                          definition.value(QStringLiteral("value")).toBool(), factory(),
                                          undoStack(), this);
    if (adopt(property) == nullptr) {
        return nullptr;
    }
    property->setDefaultState(definition.value(QStringLiteral("defaultValue")).toBool());
    return property;
}

// The shape of "displayValue" picks the display: a string is a format, an array of objects gives
// explicit bands, and an array of strings gives labels over equal bands. Parameters made here are
// passed as editable and undoable in each case.
QRealProperty* OrvexController::createRealParamProperty(const QString& name, QJsonObject definition) {
    const QJsonValue display = definition.value(QStringLiteral("displayValue"));
    const double value = definition.value(QStringLiteral("value")).toDouble();
    const double minimum = definition.value(QStringLiteral("minimumValue")).toDouble();
    const double maximum = definition.value(QStringLiteral("maximumValue")).toDouble();
    // An absent step or algorithm becomes 0, the same value as if the definition had said so.
    const double step = definition.value(QStringLiteral("step")).toDouble(0.0);
    const QString displayName = definition.value(QStringLiteral("displayName")).toString();
    const int algorithm = definition.value(QStringLiteral("algorithm")).toInt(0);
    QRealProperty* property = nullptr;
    if (display.isString()) {
        property = new QRealProperty(name, value, minimum, maximum, step, true, displayName,
                                     display.toString(), algorithm, factory(), undoStack(), this);
    } else {
        // A missing "displayValue", or one that is neither string nor array, gives an empty array
        // here and so a property with no bands.
        const QJsonArray elements = display.toArray();
        QList<DisplayRange> ranges;
        // Only the first element decides how the whole array is read, so the two forms must not be
        // mixed. In a list of bands, an element that is not an object would become a band from 0
        // to 0 with multiplier 1 and no text.
        if (!elements.isEmpty() && elements.first().isObject()) {
            for (const QJsonValue& element : elements) {
                const QJsonObject band = element.toObject();
                // The multiplier falls back to 1.0, so a band that omits it does not scale its
                // value to zero.
                ranges.append({band.value(QStringLiteral("lowerBound")).toDouble(),
                               band.value(QStringLiteral("upperBound")).toDouble(),
                               band.value(QStringLiteral("multiplier")).toDouble(1.0),
                               band.value(QStringLiteral("displayValue")).toString()});
            }
        } else {
            const int n = elements.size();
            for (int i = 0; i < n; ++i) {
                // Splits 0 to 1 evenly, whatever the minimum and maximum are. Four labels give
                // bands from 0 to 0.25, 0.25 to 0.5, 0.5 to 0.75 and 0.75 to 1. The cast to double
                // keeps i / n from being an integer division, which would give 0 for each lower
                // bound.
                ranges.append({double(i) / n, double(i + 1) / n, 1.0, elements.at(i).toString()});
            }
            // The top of the range (1.0) must fall inside the last band.
            if (!ranges.isEmpty()) {
                // With four labels the last band then runs from 0.75 to 1.1. The check is needed
                // because last() must not be called on an empty list.
                ranges.last().to += 0.1;
            }
        }
        property = new QRealProperty(name, value, minimum, maximum, step, true, displayName, ranges,
                                     algorithm, factory(), undoStack(), this);
    }
    // As in the other param methods, null here means not connected, and the default is left unset.
    if (adopt(property) == nullptr) {
        return nullptr;
    }
    property->setDefaultValue(definition.value(QStringLiteral("defaultValue")).toDouble());
    return property;
}
