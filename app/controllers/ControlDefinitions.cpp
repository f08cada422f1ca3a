/*
 * Reads two JSON files in the constructor and answers later lookups from memory. The resources are
 * registered before the first load. An open or parse error becomes a debug line and an empty
 * object, so callers need no error path.
 */
#include "app/controllers/ControlDefinitions.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtDebug>

void initializeControllerResources() {
    // Outside any namespace: the resource's initialiser is a global function.
    Q_INIT_RESOURCE(orvex);
}

ControlDefinitions::ControlDefinitions(QObject* parent)
    : ControlDefinitions(QStringLiteral(":/data/OrvexControls.json"),
                         QStringLiteral(":/data/TempoSyncParameters.json"), parent) {}

ControlDefinitions::ControlDefinitions(const QString& controlsPath, const QString& tempoSyncPath,
                                       QObject* parent)
    : QObject(parent) {
    // Has to precede both loads, as a ":/" path can be opened only once its resource is
    // registered.
    initializeControllerResources();
    m_controls = load(controlsPath);
    m_tempoSync = load(tempoSyncPath);
}

QJsonObject ControlDefinitions::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << QStringLiteral("[ControlDefinitions] Can not open ") + path;
        return QJsonObject();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug().noquote() << QStringLiteral("[ControlDefinitions] Can not load ") + path +
                                  QStringLiteral(" : ") + error.errorString();
        return QJsonObject();
    }
    // A valid file whose top level is an array gives an empty object here, with no message.
    return document.object();
}

// An unknown name yields an undefined value, which toObject turns into an empty object.
QJsonObject ControlDefinitions::controlDefinition(const QString& typeName) const {
    return m_controls.value(typeName).toObject();
}

QJsonObject ControlDefinitions::tempoSyncDefinition(const QString& modelId) const {
    return m_tempoSync.value(modelId).toObject();
}
