/*
 * Loads the JSON table once in the constructor and answers later queries from memory. Lookups go
 * through entry, which scans the "devices" array and compares ids as numbers, so letter case and
 * leading zeros do not matter. Failures show up as empty objects or strings, never as exceptions.
 */
#include "updater/app/DeviceInfo.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtDebug>

DeviceInfo::DeviceInfo(const QString& fileName, QObject* parent) : QObject(parent) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << "Can not open " + fileName;
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug().noquote() << "Can not read " + fileName + " : " + error.errorString();
    }
    // After a parse error the document is null and object() yields an empty object, so later
    // lookups find nothing; a file whose top level is an array ends the same way.
    m_root = document.object();
}

QJsonObject DeviceInfo::entry(std::uint32_t midiId) const {
    const QJsonArray devices = m_root.value(QStringLiteral("devices")).toArray();
    for (const QJsonValue& device : devices) {
        const QJsonObject row = device.toObject();
        // An id written as a JSON number gives an empty string here, fails the conversion below
        // and is skipped.
        QString id = row.value(QStringLiteral("midiID")).toString().trimmed();
        if (id.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            id = id.mid(2);
        }
        bool ok = false;
        const qulonglong value = id.toULongLong(&ok, 16);
        // The range test must precede the cast: 0x100000001 would otherwise be cut to 1 and match
        // the wrong device. "0x1F" becomes "1F" and matches 31.
        if (ok && value <= 0xFFFFFFFFULL && static_cast<std::uint32_t>(value) == midiId) {
            return row;
        }
    }
    return QJsonObject();
}

QString DeviceInfo::text(std::uint32_t midiId, const char* key) const {
    return entry(midiId).value(QLatin1String(key)).toString();
}

QString DeviceInfo::logo(std::uint32_t midiId) const {
    return text(midiId, "logo");
}

QString DeviceInfo::image(std::uint32_t midiId) const {
    return text(midiId, "image");
}

QString DeviceInfo::smallImage(std::uint32_t midiId) const {
    return text(midiId, "smallImage");
}

QString DeviceInfo::filter(std::uint32_t midiId) const {
    return text(midiId, "filter");
}

bool DeviceInfo::isSupported(std::uint32_t midiId) const {
    // A matching row holds at least its "midiID", so an empty object can only mean that no row
    // matched.
    return !entry(midiId).isEmpty();
}
