#pragma once
// The common base of the controllers that stand for one block of a DSP's signal flow. It turns
// the model the edit buffer holds for its group into one child property per parameter (named by
// the parameter's symbolic id), writes those properties back to the edit buffer and applies the
// unit's own changes to them. Values read from the edit buffer are written with `updating`
// raised, the editor's own changes come back with onDevice false and are ignored, and equal
// values are never written, so nothing echoes.

#include "app/controllers/OrvexController.h"
#include "foundation/KxVariant.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>

class IKxEditorLibrarian;

class ControlDefinitions;
class KxVariant;
class NormalizationAlgorithm;
class QObjProperty;

class DynamicBlockController : public OrvexController {
    Q_OBJECT

public:
    DynamicBlockController(const QString& name, int dspIndex, QString groupName,
                           ControlDefinitions* controlDefinitions, ControlLayer* layer, Editor* editor,
                           NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

    int dspIndex() const { return m_dspIndex; }
    QString groupName() const { return m_groupName; }
    QStringProperty* modelProperty() const { return m_model; }
    TwoStateProperty* isStereoProperty() const { return m_isStereo; }
    QRealProperty* loadProperty() const { return m_load; }
    const QList<QObjProperty*>& paramProperties() const { return m_paramProperties; }

    virtual void createParamProperties(const QString& groupName, const QString& modelName,
                                       QList<QObjProperty*>& properties);
    virtual void clearParamProperties();
    virtual void updateModel();

    QObjProperty* createParamProperty(const QString& groupName, const KxVariant& info);
    QVariant controlValue(const QString& groupName, const KxVariant& info, QJsonObject definition);
    bool isStereoModel(const QString& modelName);

public Q_SLOTS:
    void onPropertyChanged() override;
    void initialize() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

protected:
    // Before a reload of the model: keeps the parameter properties when they were made for this
    // model in this stereo form (the next createParamProperties then reads their values again in
    // place), else deletes them. True when kept.
    bool keepOrClearParamProperties(const QString& modelName);
    // Whether the last createParamProperties kept the properties it found.
    bool paramPropertiesKept() const { return m_paramsKept; }
    // isStereoModel, asked once per model load (from keepOrClearParamProperties to endLoad).
    bool loadStereo(const QString& modelName);
    void endLoad() { m_haveLoadStereo = false; }
    // The library's definition of the model (not a dictionary when it has none), kept for the
    // last model asked: the definitions do not change once loaded, and each answer is a copy.
    const KxVariant& modelDefinition(const QString& modelName);
    // The edit buffer of this controller's DSP; a negative result is a failure.
    std::int32_t readValue(const QString& groupName, const QString& name, KxVariant& out) const;
    std::int32_t writeValue(const QString& name, const KxVariant& value) const;
    std::int32_t writeValue(const QString& name, const KxVariant& value, std::int32_t flags) const;

    QStringProperty* m_model = nullptr;
    QStringProperty* m_modelEditable = nullptr;
    TwoStateProperty* m_isStereo = nullptr;
    QRealProperty* m_load = nullptr;
    int m_dspIndex;
    QString m_groupName;
    QList<QObjProperty*> m_paramProperties;
    ControlDefinitions* m_controlDefinitions;
    bool m_updating = false;

    QString m_definitionModel;
    bool m_haveDefinition = false;
    KxVariant m_definition;

private:
    // Where a parameter property's value comes from, kept with it (same order as
    // m_paramProperties) so that a reload of the same model reads the values without building
    // the properties again.
    struct ParamSource {
        KxVariant symbol;
        int valueType = 0;
        float minimum = 0.0f;
        float maximum = 0.0f;
        double controlMinimum = 0.0;
        double controlMaximum = 0.0;
        std::shared_ptr<NormalizationAlgorithm> algorithm;
    };
    ParamSource paramSource(const KxVariant& info, const QJsonObject& definition) const;
    QObjProperty* createParamProperty(const QString& groupName, const KxVariant& info, ParamSource* kept);
    QVariant sourceValue(const ParamSource& source, bool read, const KxVariant& value) const;
    void refreshParamProperties(const QString& groupName);

    QVector<ParamSource> m_paramSources;
    QString m_paramsModel;
    bool m_paramsStereo = false;
    bool m_keepingParams = false;
    bool m_paramsKept = false;
    bool m_haveLoadStereo = false;
    bool m_loadStereo = false;
    QString m_loadModel;
};

// A library variant holding the UTF-8 bytes of a Qt string.
KxVariant kxTextVariant(const QString& text);

// Whether the library would take each of the numbers for the key of a top-level group (DSP -1),
// asked in one query.
QList<bool> acceptedNumbers(IKxEditorLibrarian* librarian, const char* group, const QString& key,
                            const int* numbers, int count);
