#include "updater/app/LoginWorker.h"

#include "updater/app/ZtWeb.h"

void LoginWorker::login(QString username, QString password) {
    emit started();
    const QByteArray user = username.toUtf8();
    const QByteArray pass = password.toUtf8();
    const bool ok = ZtWeb::instance()->login(user.constData(), pass.constData());
    if (!ok) {
        // This call's own text: another call may have changed the client's shared one meanwhile.
        emit error(QString::fromUtf8(ZtWeb::callErrorString().c_str()));
    }
    emit finished(ok);
}
