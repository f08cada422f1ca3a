#pragma once
// Downloads one release's image archive into a file, on a thread of its own.

#include <QObject>
#include <QString>

#include <cstdint>

class DownloadFirmwareWorker : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void started();
    void error(QString errorString);
    void finished(bool success);

public slots:
    void download(uint64_t id, QString fileName);
};
