#pragma once
// The table of supported devices, read once from a JSON file: which MIDI ids the updater serves,
// and each one's pictures and file-dialog filter. A missing or malformed file leaves it empty.

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <cstdint>

class DeviceInfo : public QObject {
    Q_OBJECT

public:
    DeviceInfo(const QString& fileName, QObject* parent = nullptr);

    // The first row whose "midiID" (hexadecimal, "0x" optional) is the id; empty when none.
    QJsonObject entry(std::uint32_t midiId) const;
    QString logo(std::uint32_t midiId) const;
    QString image(std::uint32_t midiId) const;
    QString smallImage(std::uint32_t midiId) const;
    QString filter(std::uint32_t midiId) const;
    bool isSupported(std::uint32_t midiId) const;

private:
    QString text(std::uint32_t midiId, const char* key) const;

    QJsonObject m_root;
};
