#pragma once
// Passwords kept for the current user, found by entry (the program's name) and user name. On
// Linux they live in the session's Secret Service; when none answers, in this process's memory
// for this run only. A password is never written to a file or a log.

#include <memory>
#include <string>

class KxCredentialStore {
public:
    virtual ~KxCredentialStore() = default;

    virtual bool store(const std::string& entry, const std::string& user, const std::string& password) = 0;
    // False, with the password emptied, when none is kept.
    virtual bool load(const std::string& entry, const std::string& user, std::string& password) = 0;
    // True also when there was nothing to remove.
    virtual bool remove(const std::string& entry, const std::string& user) = 0;
    // Whether a stored password outlives this process.
    virtual bool persistent() const = 0;

    // The process's store: the Secret Service when one answers at first use, memory otherwise.
    static KxCredentialStore& instance();
    static std::unique_ptr<KxCredentialStore> makeMemoryStore();
    // Null when no Secret Service answers on the session bus (a service is never started for it).
    static std::unique_ptr<KxCredentialStore> makeSecretServiceStore();
};
