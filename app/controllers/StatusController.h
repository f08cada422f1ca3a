#pragma once
// The editor's one-line status text, /Status/Text, and the readable messages of the library's
// result codes. The text always notifies, so the warning bar shows a repeated message again.

#include "app/controllers/OrvexController.h"

#include <QMap>

#include <cstdint>

class StatusController : public OrvexController {
    Q_OBJECT

public:
    StatusController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                     NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

    // The message of a result code, without the closing period.
    QString message(int32_t errorCode) const;
    QStringProperty* text() const { return m_text; }

public Q_SLOTS:
    void onPropertyChanged() override;
    // The text of the bridge is not shown: the code's message says it for every request.
    void onError(int32_t errorCode, QString errorString);

private:
    QStringProperty* m_text;
    QMap<int32_t, QString> m_messages;
};
