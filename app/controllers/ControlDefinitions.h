#pragma once
// The two read-only tables that steer block parameters: the control types by "displayType"
// (":/data/OrvexControls.json") and the tempo-sync pairs by model id
// (":/data/TempoSyncParameters.json"). A file that cannot be read leaves its table empty.

#include <QJsonObject>
#include <QObject>
#include <QString>

class ControlDefinitions : public QObject {
    Q_OBJECT

public:
    explicit ControlDefinitions(QObject* parent = nullptr);
    // For tests: the tables from other files.
    ControlDefinitions(const QString& controlsPath, const QString& tempoSyncPath, QObject* parent = nullptr);

    // Empty objects for an unknown key.
    QJsonObject controlDefinition(const QString& typeName) const;
    QJsonObject tempoSyncDefinition(const QString& modelId) const;

    const QJsonObject& controls() const { return m_controls; }
    const QJsonObject& tempoSync() const { return m_tempoSync; }

private:
    static QJsonObject load(const QString& path);

    QJsonObject m_controls;
    QJsonObject m_tempoSync;
};

// Makes the program's resources (the data files under ":/data/", the pictures under ":/images/")
// available; safe to call more than once.
void initializeControllerResources();
