/*
 * Keeps three tempo properties and the choice among them in step with the unit, in both
 * directions. Notifications come in through onEdLibNotification, which writes the properties with
 * m_updating set; edits made in the program reach onPropertyChanged, which sends them out only
 * while that flag is clear. This holds only if a property reports its change before setValue
 * returns. The preset and snapshot tempos both stand for one edit buffer value, so a write to
 * either is copied to the other. Tap tempo ends in a plain setValue on the selected property and
 * so leaves by the same way as an edit.
 */
#include "app/controllers/TempoController.h"

#include "app/controllayer/ClockTimer.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QDebug>

#include <cmath>

namespace {

const char kTempo[] = "@tempo";
// This key holds the choice of tempo on the unit, not a tempo, though the controller's own
// property named GlobalTempo holds the global tempo itself.
const char kTempoSelect[] = "GlobalTempo";
const char kGlobalGroup[] = "global";

double floatOrZero(const KxVariant& value) {
    return value.type() == KxVariant::TypeFloat ? double(value.toFloat()) : 0.0;
}

} // namespace

TempoController::TempoController(const QString& name, ControlLayer* layer, Editor* editor,
                                 NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                 QObject* parent)
    : OrvexController(name, layer, editor, factory, undoStack, parent) {
    m_globalTempo = createTempo(QStringLiteral("GlobalTempo"), tr("Global BPM"));
    m_presetTempo = createTempo(QStringLiteral("PresetTempo"), tr("Preset BPM"));
    m_snapshotTempo = createTempo(QStringLiteral("SnapshotTempo"), tr("Snapshot BPM"));
    m_tempoSelect = createIntPropertyWithStrings(QStringLiteral("TempoSelect"), PerSnapshot, PerSnapshot,
                                                 Global, QStringLiteral("Tempo Select"),
                                                 {tr("Per Snapshot"), tr("Per Preset"), tr("Global")});
    m_tap = createLabelledTwoStateProperty(QStringLiteral("Tap"), tr("TAP"), {tr("TAP"), tr("TAP")}, false);
    m_tapTimer = new ClockTimer(this);
    m_tapTimer->setSingleShot(true);
    m_tapTimer->setInterval(kTapSeriesMs);
    connect(m_tapTimer, &ClockTimer::timeout, this, &TempoController::onTapTimeout);
}

QRealProperty* TempoController::createTempo(const QString& name, const QString& displayName) {
    return createRealProperty(name, 120.0, 20.0, 240.0, 0.0, true, displayName, "%.1f", 0);
}

// Clears the flag instead of restoring it, so it must not be called inside a block that has
// m_updating set: the writes after it would go back to the unit.
void TempoController::setUpdating(QRealProperty* property, double value) {
    m_updating = true;
    property->setValue(value);
    m_updating = false;
}

void TempoController::onEdLibNotification(QString name, bool, QVariant, QMap<QVariant, QVariant> infoMap) {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    if (name == QLatin1String("EdLib_Connect")) {
        KxVariant tempo;
        librarian->getDeviceSetting(KxVariant(kTempo), tempo);
        KxVariant select;
        librarian->getDeviceSetting(KxVariant(kTempoSelect), select);
        m_updating = true;
        m_globalTempo->setValue(floatOrZero(tempo));
        m_tempoSelect->setValue(select.toInt32());
        m_updating = false;
    } else if (name == QLatin1String("EditBuffer_PresetContentsDidChange")) {
        KxVariant tempo;
        librarian->getEditBufferValue(-1, KxVariant(kGlobalGroup), KxVariant(kTempo), tempo);
        m_updating = true;
        m_presetTempo->setValue(floatOrZero(tempo));
        m_snapshotTempo->setValue(floatOrZero(tempo));
        m_updating = false;
    } else if (name == QLatin1String("Device_SettingChanged")) {
        // Only changes marked as made on the device are taken; a missing key reads as false and
        // drops the notification.
        if (!infoMap.value(QStringLiteral("onDevice")).toBool()) {
            return;
        }
        const QString setting = infoMap.value(QStringLiteral("setting")).toString();
        const QVariant value = infoMap.value(QStringLiteral("value"));
        m_updating = true;
        if (setting == QLatin1String(kTempo)) {
            m_globalTempo->setValue(double(value.toFloat()));
        } else if (setting == QLatin1String(kTempoSelect)) {
            m_tempoSelect->setValue(value.toInt());
        }
        m_updating = false;
    } else if (name == QLatin1String("EditBuffer_ParamChanged")) {
        if (infoMap.value(QStringLiteral("groupID")).toString() != QLatin1String(kGlobalGroup) ||
            infoMap.value(QStringLiteral("paramID")).toString() != QLatin1String(kTempo) ||
            !infoMap.value(QStringLiteral("onDevice")).toBool()) {
            return;
        }
        const double value = double(infoMap.value(QStringLiteral("value")).toFloat());
        m_updating = true;
        m_presetTempo->setValue(value);
        m_snapshotTempo->setValue(value);
        m_updating = false;
    }
}

// The mirror goes through setUpdating, as its own change signal would otherwise call this method
// again with the two properties swapped. It is set without a librarian too: a snapshot tempo of
// 98.5 shows as the preset tempo in either case.
void TempoController::writeEditBufferTempo(double value, QRealProperty* mirror) {
    if (IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr) {
        librarian->setEditBufferParam(-1, KxVariant(kGlobalGroup), KxVariant(kTempo),
                                      KxVariant(float(value)));
    }
    setUpdating(mirror, value);
}

void TempoController::onPropertyChanged() {
    QObject* changed = sender();
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (changed == m_tempoSelect) {
        if (!m_updating && librarian != nullptr) {
            librarian->setDeviceSetting(KxVariant(kTempoSelect),
                                        KxVariant(std::int32_t(m_tempoSelect->value())));
        }
    } else if (changed == m_globalTempo) {
        qDebug().noquote() << QStringLiteral("Global Tempo: ") + QString::number(m_globalTempo->value());
        if (!m_updating && librarian != nullptr) {
            librarian->setDeviceSetting(KxVariant(kTempo), KxVariant(float(m_globalTempo->value())));
        }
    } else if (changed == m_presetTempo) {
        qDebug().noquote() << QStringLiteral("Preset Tempo: ") + QString::number(m_presetTempo->value());
        if (!m_updating) {
            writeEditBufferTempo(m_presetTempo->value(), m_snapshotTempo);
        }
    } else if (changed == m_snapshotTempo) {
        qDebug().noquote() << QStringLiteral("Snapshot Tempo: ") + QString::number(m_snapshotTempo->value());
        if (!m_updating) {
            writeEditBufferTempo(m_snapshotTempo->value(), m_presetTempo);
        }
    } else if (changed == m_tap && m_tap->state()) {
        // Only the change to true counts as a tap; the button going back to false does nothing.
        tap();
    }
}

// The first tap of a series only starts the stopwatch, because a tempo needs two taps.
void TempoController::tap() {
    // A series whose timer is due but not yet delivered has ended all the same.
    if (!m_tapTimer->isActive() || m_tapTimer->elapsed() >= kTapSeriesMs) {
        m_tapTimer->start();
        clearTaps();
        return;
    }
    const qint64 elapsed = m_tapTimer->elapsed();
    // Two taps within the same millisecond would divide by zero below. The second is dropped
    // without restarting the timer, so the next interval still counts from the first.
    if (elapsed == 0) {
        return;
    }
    // Both operands are integers: 500 ms gives 120, 700 ms gives 85. Within a series the quotient
    // stays near 30 or above, so a stored interval is not mistaken for the zero of an unused slot.
    const double bpm = double(60000 / elapsed);
    m_tapIntervals[m_tapPosition] = bpm;
    m_tapPosition = (m_tapPosition + 1) % 4;
    double sum = 0.0;
    int count = 0;
    // The mean is taken over BPM, not over time: taps 500 and 1000 ms apart store 120 and 60 and
    // give 90. The count is at least 1 here, as a nonzero value was just stored.
    for (double interval : m_tapIntervals) {
        if (std::fabs(interval) > 1e-12) {
            sum += interval;
            ++count;
        }
    }
    const double average = sum / count;
    qDebug() << "bpm:" << bpm;
    qDebug() << "sum:" << sum;
    qDebug() << "count:" << count;
    qDebug() << "average:" << average;
    QRealProperty* target = m_tempoSelect->value() == Global      ? m_globalTempo
                            : m_tempoSelect->value() == PerPreset ? m_presetTempo
                                                                  : m_snapshotTempo;
    target->setValue(average);
    // Restarting makes the next elapsed time run from this tap and gives the series another full
    // 2000 ms.
    m_tapTimer->start();
}

void TempoController::clearTaps() {
    for (double& interval : m_tapIntervals) {
        interval = 0.0;
    }
    m_tapPosition = 0;
}

void TempoController::onTapTimeout() {
    clearTaps();
}
