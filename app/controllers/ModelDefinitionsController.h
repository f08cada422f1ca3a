#pragma once
// The editor's read-only catalogue of the unit's models, read once from the model list: per model
// id the texts and pictures the interface shows, the model's DSP load and the classifications the
// block limits rest on. The split, merge, input and output models, which the list does not hold,
// get fixed records. Unknown models give empty texts, load 0 and counts 0.

#include "app/controllers/OrvexController.h"

#include <QHash>
#include <QString>

class ModelDefinitionsController : public OrvexController {
    Q_OBJECT

public:
    ModelDefinitionsController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                               NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                               QObject* parent);

    static QString modelListFilePath();

public Q_SLOTS:
    void onPropertyChanged() override;
    QString displayName(QString modelName);
    QString displayImage(QString modelName);
    QString processorDisplayName(QString modelName, QString secondaryModelName);
    QString categoryDisplayName(QString modelName, QString secondaryModelName);
    QString categoryShortName(QString modelName, QString secondaryModelName);
    QString categoryDisplayImage(QString modelName, QString secondaryModelName);
    QString categoryDisplayColor(QString modelName);
    double modelLoad(QString modelName, QString secondaryModelName, bool stereo);
    int ampsCount(QString modelName, QString secondaryModelName);
    int cabsCount(QString modelName, QString secondaryModelName);
    int irsCount(QString modelName);
    int loopersCount(QString modelName);
    int return1Count(QString modelName);
    int return2Count(QString modelName);
    int return3Count(QString modelName);
    int return4Count(QString modelName);

private:
    using Info = QHash<QString, QString>;

    void load();
    void addFixedRecords();
    QString info(const QString& modelName, const char* key) const;
    QString category(const QString& modelName) const;

    QHash<QString, Info> m_modelInfo;
    QString m_ampCabImage;
    QHash<QString, double> m_monoLoads;
    QHash<QString, double> m_stereoLoads;
};
