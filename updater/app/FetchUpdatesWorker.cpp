/*
 * Asks the web service for a product's releases and turns each dictionary in the reply into a map
 * of strings sent by its own signal. The signals run in order: started, an error if the call
 * failed, the releases, then finished with the result.
 */
#include "updater/app/FetchUpdatesWorker.h"

#include "updater/app/ZtWeb.h"

void FetchUpdatesWorker::fetchUpdates(uint32_t productType, uint32_t productId) {
    emit started();
    KxVariant releases;
    const bool ok = ZtWeb::instance()->getReleaseList(productType, productId, "en", releases);
    if (!ok) {
        // This call's own text: another listing may run at the same time.
        emit error(QString::fromUtf8(ZtWeb::callErrorString().c_str()));
    }
    const KxVariant& list = releases;
    for (int i = 0; i < list.count(); ++i) {
        const KxVariant& release = list.itemAt(i);
        const KxVariant::Dictionary* entries = release.dictionaryValue();
        // Entries that are not dictionaries are skipped without an error, so fewer signals than
        // list items is possible.
        if (release.type() != KxVariant::TypeDictionary || entries == nullptr) {
            continue;
        }
        QMap<QString, QString> info;
        for (auto it = entries->begin(); it != entries->end(); ++it) {
            // Keys and values both become text; if two keys have the same text, the later one
            // replaces the earlier.
            info.insert(QString::fromUtf8(it.key().toString().c_str()),
                        QString::fromUtf8(it.value().toString().c_str()));
        }
        emit updateInfo(info);
    }
    emit finished(ok);
}
