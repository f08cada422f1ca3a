/*
 * Reads each value from QSettings at every call and falls back to the built-in default when the
 * key is absent, so a changed setting counts from the next call.
 */
#include "updater/app/UpdaterSettings.h"

#include <QSettings>

const char* const UpdaterSettings::kDefaultHost = "api.tarsel.example";
const char* const UpdaterSettings::kDefaultApiKey = "7e2fefcb6edd85bec08fe96e1b8826e0";
const char* const UpdaterSettings::kDefaultWebHost = "www.tarsel.example";

QString UpdaterSettings::host() const {
    return QSettings().value("WebService/Host", kDefaultHost).toString();
}

QString UpdaterSettings::apiKey() const {
    return QSettings().value("WebService/ApiKey", kDefaultApiKey).toString();
}

QString UpdaterSettings::webHost() const {
    return QSettings().value("WebService/WebHost", kDefaultWebHost).toString();
}

QString UpdaterSettings::webPage(const QString& path) const {
    // The path is joined as it stands and must bring its own leading slash.
    return "https://" + webHost() + path;
}
