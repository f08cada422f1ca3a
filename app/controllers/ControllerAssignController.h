#pragma once
// The controller assignments of one block: the block's assignable parameters as a list, the
// source assigned to the selected one with its range, footswitch behaviour, label, LED colour or
// MIDI CC, and the sources the unit still accepts. The assignments live in the edit buffer's
// global group "controller", one tag per parameter and attribute; values read from it are set
// with `updating` raised so that they are not written back.

#include "app/controllers/OrvexController.h"
#include "foundation/KxVariant.h"

#include <QString>
#include <QStringList>
#include <QVector>

class BitsetProperty;
class QObjProperty;

class ControllerAssignController : public OrvexController {
    Q_OBJECT

public:
    enum { kSources = 18, kFootswitchFirst = 6, kFootswitchLast = 15, kMidiCc = 16, kSnapshots = 17 };

    ControllerAssignController(const QString& name, int dspIndex, const QString& groupName,
                               ControlLayer* layer, Editor* editor, NormalizationAlgorithmFactory* factory,
                               QUndoStack* undoStack, QObject* parent);

    // The tables: the device controller id of a source and back (-1 for ids 11 and 17 and ids
    // outside the unit), the CC number of a list index and back (-1 for numbers not offered).
    static int deviceIdOfSource(int source);
    static int sourceOfDeviceId(int deviceId);
    static int ccOfIndex(int index);
    static int indexOfCc(int cc);
    static const QStringList& pellaneSymbols();
    // The twelve LED colours, translated in the caller's context.
    static QStringList colourTexts(const char* context);

    void setGroup(const QString& group) { m_groupName = group; }
    QStringList parameterNames(const QString& model);
    QString assignmentKey(int dsp, const QString& group, const QString& symbol, const QString& attribute);
    QString parameterDisplayName(const QString& model, const QString& symbol);
    QString parameterSymbol(const QString& model, const QString& displayName);
    bool isGuitarInputZAvailable() const;
    bool isPellaneAvailable() const;
    bool isPellaneParameterName(const QString& displayName);

    void refreshController();
    void refreshFootswitchProperties();
    void refreshMinMax(const QString& symbol);
    void markAssignedParameters();
    void updateAvailable();
    // The parent's reload after a notification (its handler follows its children's). A reload
    // writes nothing to the edit buffer, so an availability check for the key this
    // controller's own handler has just asked about would get the same answer.
    class Reload {
    public:
        explicit Reload(QObject* parent);
        ~Reload();
        Reload(const Reload&) = delete;
        Reload& operator=(const Reload&) = delete;

    private:
        ControllerAssignController* m_assign;
    };

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    // A model parameter as the definition lists it.
    struct ModelParam {
        QString symbol;
        QString name;
        bool stereoOnly = false;
    };
    // What the librarian's catalogue and the unit's settings answer, kept for one call into the
    // controller (a call nests through the property handlers): asking again makes a round trip
    // to the unit, and nothing changes meanwhile.
    struct Lookups {
        bool havePellane = false;
        QVector<QString> pellaneNames;
        QVector<bool> pellaneKnown;
        bool haveSetting = false;
        bool deviceLevel = false;
        // The block's branch "dsp<d>.<group>" of the group "controller"; dropped on any write.
        bool haveBranch = false;
        KxVariant branch;
    };
    class LookupScope;

    // Valid until the next call.
    const QVector<ModelParam>& modelParamList(const QString& model);
    // The display name of each modelling-guitar symbol and whether the library knows it.
    void pellaneNames(QVector<QString>& names, QVector<bool>& known);
    bool pellaneOnDevice();
    // Whether the symbol's keys lie under the block's own branch "dsp<d>.<group>".
    bool isBlockSymbol(const QString& symbol) const;
    const KxVariant& ownBranch();
    void forgetAvailability();
    void endReload();
    // Drops what a reload notification kept for the parent's reload that follows it.
    void dropHeldLookups();

    QString model() const;
    QString selectedSymbol();
    QString parameterText() const;
    // DSP -1, group "controller"; a negative result is a failure.
    std::int32_t readAttribute(const QString& symbol, const char* attribute, KxVariant& out);
    std::int32_t writeAttribute(const QString& symbol, const char* attribute, const KxVariant& value);
    std::int32_t writeKey(const QString& key, const KxVariant& value);
    // The source the edit buffer assigns to the symbol, 0 when it cannot be read.
    int readSource(const QString& symbol);
    bool pellaneInfo(const QString& symbol, KxVariant& info);
    // The parameter's own property: the modelling-guitar settings' or the parent block's.
    QObjProperty* parameterProperty(const QString& symbol, const QString& displayName);
    template <typename Property, typename Value> void setUpdating(Property* property, Value value);
    void rebuildParameters();
    void clearParameters();
    void writeMinMax(bool maximum);
    void setStatus(const QString& text);

    QStringProperty* m_model = nullptr;
    QIntProperty* m_input = nullptr;
    TwoStateProperty* m_syncSelectChangedNotifier = nullptr;
    TwoStateProperty* m_isStereo = nullptr;
    QIntProperty* m_parameter = nullptr;
    QIntProperty* m_controller = nullptr;
    QRealProperty* m_minimum = nullptr;
    QRealProperty* m_maximum = nullptr;
    TwoStateProperty* m_momentary = nullptr;
    QIntProperty* m_ccNumber = nullptr;
    TwoStateProperty* m_clearControllers = nullptr;
    QStringProperty* m_label = nullptr;
    QStringProperty* m_defaultLabel = nullptr;
    TwoStateProperty* m_remove = nullptr;
    QIntProperty* m_color = nullptr;
    BitsetProperty* m_available = nullptr;
    int m_dspIndex;
    QString m_groupName;
    bool m_updating = false;
    int m_lookupDepth = 0;
    Lookups m_lookups;
    // Raised from a reload notification to the end of the parent's reload, for a parent known
    // to reload after it (one that has done so before).
    bool m_holdLookups = false;
    bool m_parentReloads = false;
    // The last model's parameter table: the library's definitions do not change once loaded.
    QString m_paramsModel;
    bool m_haveParams = false;
    QVector<ModelParam> m_params;
    // The availability the last reload notification found, for the key it was asked with.
    bool m_reloading = false;
    bool m_haveReloadAvailable = false;
    QString m_reloadKey;
    QList<bool> m_reloadAvailable;
};
