/*
 * Keeps a set of equaliser properties and the unit's device settings in step, in both directions.
 * Connecting reads the settings into the properties, and a later change on the unit updates the
 * one property it names. An edit goes to onPropertyChanged, which finds the property by its sender
 * and writes the matching setting. The bands share one name table and one property array, both
 * indexed by Band, so table and enumeration must keep the same order. m_updating is raised while
 * values from the unit are stored, so that they are not written straight back.
 */
#include "app/controllers/GlobalEQControlller.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QDebug>

namespace {

// In the order the settings are read on connecting, as the Band enumeration counts them.
const char* const kBandSettings[] = {"EQLowFreq",  "EQLowQ",    "EQLowGain",  "EQMidFreq",
                                     "EQMidQ",     "EQMidGain", "EQHighFreq", "EQHighQ",
                                     "EQHighGain", "EQLowCut",  "EQHighCut",  "EQLevel"};
// These stand outside the band table because they are not floats: the output choice is an integer,
// the bypass a boolean and the reset a write of 1.
const char kApply[] = "EQApply";
const char kBypass[] = "EQBypass";
const char kReset[] = "EQReset";

// A cut is switched off by a value just outside its working range: the low cut works from 20.0 and
// is off at 19.9, the high cut works up to 20000.0 and is off at 20100.0.
constexpr double kCutOff = 19.9;
constexpr double kLowCutOn = 20.0;
constexpr double kHighCutOn = 20000.0;
constexpr double kHighCutOff = 20100.0;

QList<DisplayRange> decibels() {
    return {{-100.0, 0.001, 1.0, QStringLiteral("%.1f dB")}, {0.001, 100.0, 1.0, QStringLiteral("+%.1f dB")}};
}

// 440 reads "440 Hz" and 2500, scaled by 0.001, reads "2.5 kHz". The upper bound lies a little
// over 20000 so that 20000 itself is inside the range.
QList<DisplayRange> frequencies() {
    return {{20.0, 1000.0, 1.0, QStringLiteral("%.0f Hz")},
            {1000.0, 20000.1, 0.001, QStringLiteral("%.1f kHz")}};
}

// The extra 1.0 puts the maximum itself inside the range: 20 to 495 becomes a range that ends at
// 496.
QList<DisplayRange> single(double minimum, double maximum, const char* format) {
    return {{minimum, maximum + 1.0, 1.0, QString::fromLatin1(format)}};
}

} // namespace

GlobalEQControlller::GlobalEQControlller(const QString& name, ControlLayer* layer, Editor* editor,
                                         NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                         QObject* parent)
    : OrvexController(name, layer, editor, factory, undoStack, parent) {
    // The index runs from 0 to 2 while the unit counts from 1, so reads subtract one and writes
    // add one: index 2, both outputs, is 3 on the unit.
    m_applyTo = adopt(
        new QIntProperty(QStringLiteral("ApplyTo"), 2, 0, 2, QString(),
                         {QStringLiteral("1/4\""), QStringLiteral("XLR"), QStringLiteral("1/4\" + XLR")},
                         factory, nullptr, this));
    m_applyTo->setDefaultValue(2);
    m_bypass = adopt(new TwoStateProperty(QStringLiteral("Bypass"), QStringLiteral("Bypass"), QStringList(),
                                          true, factory, nullptr, this));
    m_bypass->setDefaultState(true);
    // The bands may be created in any order, but each index below BandCount has to be filled:
    // readAll and applySetting use the pointers without a null test.
    m_bands[Level] = createBand(QStringLiteral("Level"), 0.0, -60.0, 12.0, 0.5, tr("Level"), decibels());
    m_bands[LowCut] = createBand(
        QStringLiteral("LowCut"), kCutOff, kCutOff, 1000.0, 0.0, tr("Low Cut"),
        {{19.9, 20.0, 1.0, QStringLiteral("Off")}, {20.0, 1000.1, 1.0, QStringLiteral("%.0f Hz")}});
    m_bands[LowFrequency] = createBand(QStringLiteral("LowFrequency"), 110.0, 20.0, 495.0, 0.0,
                                       tr("Low Frequency"), single(20.0, 495.0, "%.0f Hz"));
    m_bands[LowQ] =
        createBand(QStringLiteral("LowQ"), 0.7, 0.1, 10.0, 0.0, tr("Low Q"), single(0.1, 10.0, "%.1f"));
    m_bands[LowGain] =
        createBand(QStringLiteral("LowGain"), 0.0, -12.0, 12.0, 0.1, tr("Low Gain"), decibels());
    m_bands[MidFrequency] = createBand(QStringLiteral("MidFrequency"), 2000.0, 125.0, 8000.0, 0.0,
                                       tr("Mid Frequency"), frequencies());
    m_bands[MidQ] =
        createBand(QStringLiteral("MidQ"), 0.7, 0.1, 10.0, 0.0, tr("Mid Q"), single(0.1, 10.0, "%.1f"));
    m_bands[MidGain] =
        createBand(QStringLiteral("MidGain"), 0.0, -12.0, 12.0, 0.1, tr("Mid Gain"), decibels());
    m_bands[HighFrequency] = createBand(QStringLiteral("HighFrequency"), 8000.0, 500.0, 18000.0, 0.0,
                                        tr("High Frequency"), frequencies());
    m_bands[HighQ] =
        createBand(QStringLiteral("HighQ"), 0.7, 0.1, 10.0, 0.0, tr("High Q"), single(0.1, 10.0, "%.1f"));
    m_bands[HighGain] =
        createBand(QStringLiteral("HighGain"), 0.0, -12.0, 12.0, 0.1, tr("High Gain"), decibels());
    // The low cut turned round: off is the top of the range. 20000 still reads "20.0 kHz", and
    // 20100 reads "Off".
    m_bands[HighCut] =
        createBand(QStringLiteral("HighCut"), kHighCutOff, 1000.0, kHighCutOff, 0.0, tr("High Cut"),
                   {{20000.01, 20100.1, 1.0, QStringLiteral("Off")},
                    {1000.0, 20000.01, 0.001, QStringLiteral("%.1f kHz")}});
    m_reset = adopt(new TwoStateProperty(QStringLiteral("Reset"), false, factory, nullptr, this));
}

QRealProperty* GlobalEQControlller::createBand(const QString& name, double value, double minimum,
                                               double maximum, double step, const QString& displayName,
                                               const QList<DisplayRange>& ranges) {
    auto* property = adopt(new QRealProperty(name, value, minimum, maximum, step, true, displayName, ranges,
                                             0, factory(), nullptr, this));
    property->setDefaultValue(value);
    return property;
}

void GlobalEQControlller::readAll() {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    // Has to be raised before the first setValue and lowered after the last, or onPropertyChanged
    // would send each value just read back to the unit.
    m_updating = true;
    for (int band = 0; band < BandCount; ++band) {
        KxVariant value;
        librarian->getDeviceSetting(KxVariant(kBandSettings[band]), value);
        // Anything but a float (a failed read) is 0, which the property takes to its minimum.
        m_bands[band]->setValue(value.type() == KxVariant::TypeFloat ? double(value.toFloat()) : 0.0);
    }
    KxVariant apply;
    librarian->getDeviceSetting(KxVariant(kApply), apply);
    m_applyTo->setValue(apply.toInt32() - 1);
    KxVariant bypass;
    // A failed read leaves the value false: not bypassed.
    librarian->getDeviceSetting(KxVariant(kBypass), bypass);
    m_bypass->setState(!bypass.toBool());
    m_updating = false;
}

// Converts as readAll does: bands as they are, the output choice less one, the bypass negated. An
// unknown name changes nothing. The caller raises m_updating around the call.
void GlobalEQControlller::applySetting(const QString& setting, const QVariant& value) {
    for (int band = 0; band < BandCount; ++band) {
        if (setting == QLatin1String(kBandSettings[band])) {
            m_bands[band]->setValue(double(value.toFloat()));
            return;
        }
    }
    if (setting == QLatin1String(kApply)) {
        m_applyTo->setValue(value.toInt() - 1);
    } else if (setting == QLatin1String(kBypass)) {
        m_bypass->setState(!value.toBool());
    }
}

void GlobalEQControlller::onEdLibNotification(QString name, bool, QVariant,
                                              QMap<QVariant, QVariant> infoMap) {
    if (name == QLatin1String("EdLib_Connect")) {
        readAll();
        return;
    }
    if (name != QLatin1String("Device_SettingChanged")) {
        return;
    }
    const QString setting = infoMap.value(QStringLiteral("setting")).toString();
    // A notice without this flag counts as false, because a missing key gives an invalid QVariant,
    // and is dropped like a change that was not made on the unit.
    if (!infoMap.value(QStringLiteral("onDevice")).toBool()) {
        return;
    }
    qDebug().noquote() << QStringLiteral("[GlobalEQControlller]: setting changed on the device: ") + setting;
    m_updating = true;
    applySetting(setting, infoMap.value(QStringLiteral("value")));
    m_updating = false;
}

void GlobalEQControlller::onPropertyChanged() {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    QObject* changed = sender();
    if (changed == m_reset) {
        // Only the change to true is a request; going back to false must not reset the unit again.
        if (!m_reset->state()) {
            return;
        }
        // The unit resets without a notice of its own: the page reads the defaults back.
        if (librarian->setDeviceSetting(KxVariant(kReset), KxVariant(std::int32_t(1))) >= 0) {
            // readAll raises m_updating itself, so the defaults are not written back one by one.
            // When the write fails, the properties keep their values.
            readAll();
        }
        return;
    }
    if (m_updating) {
        return;
    }
    if (changed == m_bypass) {
        librarian->setDeviceSetting(KxVariant(kBypass), KxVariant(!m_bypass->state()));
        return;
    }
    if (changed == m_applyTo) {
        librarian->setDeviceSetting(KxVariant(kApply), KxVariant(std::int32_t(m_applyTo->value() + 1)));
        return;
    }
    for (int band = 0; band < BandCount; ++band) {
        if (changed != m_bands[band]) {
            continue;
        }
        double value = m_bands[band]->value();
        // Values in the gap next to the working range count as off: a low cut of 19.95 is sent as
        // 19.9, a high cut of 20050 as 20100. The property keeps its own value.
        if (band == LowCut && value < kLowCutOn) {
            value = kCutOff;
        } else if (band == HighCut && value > kHighCutOn) {
            value = kHighCutOff;
        }
        // The cast to float matters: readAll accepts no other type for a band and would take the
        // setting as 0.
        librarian->setDeviceSetting(KxVariant(kBandSettings[band]), KxVariant(float(value)));
        return;
    }
}
