/*
 * Declares a controller around a single string property, made in the constructor and written by
 * one slot; its property-change hook has to be overridden.
 */
#pragma once
// The status bar's text.

#include "app/controllayer/Controller.h"

class QStringProperty;

class StatusController : public Controller {
    Q_OBJECT

public:
    StatusController(const QString& name, ControlLayer* controlLayer, NormalizationAlgorithmFactory* factory,
                     QUndoStack* undoStack, QObject* parent);

public slots:
    void setStatusText(QString text);
    void onPropertyChanged() override;

private:
    QStringProperty* m_text;
};
