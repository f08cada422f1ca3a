/*
 * Makes one text property called "Text" and overwrites it through a slot, so a signal that carries
 * a string can be connected to it directly. Nothing here depends on property changes.
 */
#include "updater/app/StatusController.h"

#include "app/controllayer/QStringProperty.h"

StatusController::StatusController(const QString& name, ControlLayer* controlLayer,
                                   NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                   QObject* parent)
    : Controller(name, controlLayer, factory, undoStack, parent),
      m_text(createStringProperty("Text", QString(), true, QStringProperty::DefaultMaximumLength)) {}

void StatusController::setStatusText(QString text) {
    m_text->setString(text);
}

void StatusController::onPropertyChanged() {}
