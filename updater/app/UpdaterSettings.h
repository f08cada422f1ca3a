#pragma once
// The web-service settings of the user's settings file, with their shipped defaults.

#include <QString>

class UpdaterSettings {
public:
    static const char* const kDefaultHost;
    static const char* const kDefaultApiKey;
    static const char* const kDefaultWebHost;

    // "WebService/Host": the update service.
    QString host() const;
    // "WebService/ApiKey".
    QString apiKey() const;
    // "WebService/WebHost": the maker's pages.
    QString webHost() const;
    // The https address of a page on the maker's host.
    QString webPage(const QString& path) const;
};
