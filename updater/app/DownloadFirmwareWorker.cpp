/*
 * Fetches a release image into memory, then writes it to the given file. Listeners get started
 * first and finished last, with one error signal in between when either stage fails.
 */
#include "updater/app/DownloadFirmwareWorker.h"

#include "foundation/KxBuffer.h"
#include "updater/app/ZtWeb.h"

#include <QFile>

void DownloadFirmwareWorker::download(uint64_t id, QString fileName) {
    emit started();
    KxBuffer buffer;
    const bool downloaded = ZtWeb::instance()->getFWUpdateImageForRelease(id, buffer);
    bool ok = downloaded;
    if (downloaded) {
        // The file is opened only after a successful download, so a failed one leaves an existing
        // file untouched.
        QFile file(fileName);
        const qint64 size = static_cast<qint64>(buffer.length());
        // Writes are buffered, so flush is part of the test: a full disk may show up only there.
        ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
             file.write(reinterpret_cast<const char*>(buffer.data()), size) == size && file.flush();
        if (!ok) {
            emit error(tr("Can't write to *imgar file"));
        }
        file.close();
    } else {
        // This call's own text: a driver listing may run at the same time.
        emit error(QString::fromUtf8(ZtWeb::callErrorString().c_str()));
    }
    emit finished(ok);
}
