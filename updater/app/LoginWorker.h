#pragma once
// Signs in to the web service on a thread of its own.

#include <QObject>
#include <QString>

class LoginWorker : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void started();
    void error(QString errorString);
    void finished(bool success);

public slots:
    void login(QString username, QString password);
};
