#pragma once
// Lists a product's releases on a thread of its own, one updateInfo per release.

#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>

class FetchUpdatesWorker : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void started();
    void updateInfo(QMap<QString, QString> updateInfo);
    void finished(bool success);
    void error(QString errorString);

public slots:
    void fetchUpdates(uint32_t productType, uint32_t productId);
};
