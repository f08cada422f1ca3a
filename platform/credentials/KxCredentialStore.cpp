/*
 * Keeps passwords by entry and user in the Secret Service when one is running, and in memory
 * otherwise. instance() gives the one ProcessStore of the program, which joins the two: writes try
 * the service and fall back to memory, while reads look in memory first. A password stays in
 * memory only when the service is absent or refused it, so a memory copy is newer than what this
 * program last wrote to the service.
 */
#include "platform/credentials/KxCredentialStore.h"

#include "platform/win32/WinDebug.h"

#include <libsecret/secret.h>

#include <map>
#include <mutex>
#include <utility>

namespace {

class MemoryStore : public KxCredentialStore {
public:
    bool store(const std::string& entry, const std::string& user, const std::string& password) override {
        // The mutex is held for each access to the map, so store, load and remove can be called
        // from several threads.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_passwords[{entry, user}] = password;
        return true;
    }
    bool load(const std::string& entry, const std::string& user, std::string& password) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_passwords.find({entry, user});
        // A miss also clears password, so the caller is not left with an old value.
        password = found == m_passwords.end() ? std::string() : found->second;
        return found != m_passwords.end();
    }
    bool remove(const std::string& entry, const std::string& user) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Erasing an absent pair is no failure: the entry is gone either way.
        m_passwords.erase({entry, user});
        return true;
    }
    bool persistent() const override { return false; }

private:
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_passwords;
};

const SecretSchema* credentialSchema() {
    // Static, because callers get a pointer to it that must outlive this call; the attribute with
    // a null name ends the list.
    static const SecretSchema schema = {"example.tarsel.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// The service's message only: it never holds the secret.
bool failed(const char* what, GError* error) {
    if (error == nullptr) {
        return false;
    }
    // The message is logged before g_error_free, which frees it along with the error.
    OutputDebugStringA((std::string("KxCredentialStore - ") + what + ": " + error->message + "\n").c_str());
    g_error_free(error);
    return true;
}

class SecretServiceStore : public KxCredentialStore {
public:
    bool store(const std::string& entry, const std::string& user, const std::string& password) override {
        GError* error = nullptr;
        // The attributes are name and value pairs ended by a null pointer; lookup and removal must
        // give the same two to find the item. The entry also serves as the item's label.
        const gboolean ok = secret_password_store_sync(credentialSchema(), SECRET_COLLECTION_DEFAULT,
                                                       entry.c_str(), password.c_str(), nullptr, &error,
                                                       "entry", entry.c_str(), "user", user.c_str(), nullptr);
        return !failed("store", error) && ok;
    }
    bool load(const std::string& entry, const std::string& user, std::string& password) override {
        password.clear();
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(credentialSchema(), nullptr, &error, "entry",
                                                    entry.c_str(), "user", user.c_str(), nullptr);
        // A lookup that matches nothing returns null with no error, so both are tested and only a
        // real error is logged.
        if (failed("load", error) || secret == nullptr) {
            return false;
        }
        // Copied out first, as secret_password_free wipes and releases the secret.
        password = secret;
        secret_password_free(secret);
        return true;
    }
    bool remove(const std::string& entry, const std::string& user) override {
        GError* error = nullptr;
        // The call's own result, which tells whether an item was removed, is ignored: removing
        // what is not there counts as success.
        secret_password_clear_sync(credentialSchema(), nullptr, &error, "entry", entry.c_str(), "user",
                                   user.c_str(), nullptr);
        return !failed("remove", error);
    }
    bool persistent() const override { return true; }
};

// Asks the bus whether the service runs now; a plain call would have the bus start one, which
// may then wait for a person to answer a prompt.
bool secretServiceAnswers() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        if (error != nullptr) {
            g_error_free(error);
        }
        return false;
    }
    // Waits at most 5000 ms. Without a reply owned stays FALSE, so a bus that does not answer
    // counts as no service.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    } else if (error != nullptr) {
        g_error_free(error);
    }
    // Drops this call's reference on the shared session connection; it does not close it for other
    // users.
    g_object_unref(bus);
    return owned != FALSE;
}

// The service first; what it refuses is kept in memory for this run, so a sign-in still works.
class ProcessStore : public KxCredentialStore {
public:
    ProcessStore() : m_service(makeSecretServiceStore()), m_memory(makeMemoryStore()) {
        if (!m_service) {
            OutputDebugStringA(
                "KxCredentialStore - no Secret Service: passwords are kept for this run only\n");
        }
    }
    bool store(const std::string& entry, const std::string& user, const std::string& password) override {
        if (m_service && m_service->store(entry, user, password)) {
            // An earlier refusal may have left an older password in memory; as load() looks there
            // first, it would hide the new one.
            m_memory->remove(entry, user);
            return true;
        }
        return m_memory->store(entry, user, password);
    }
    bool load(const std::string& entry, const std::string& user, std::string& password) override {
        if (m_memory->load(entry, user, password)) {
            return true;
        }
        return m_service && m_service->load(entry, user, password);
    }
    bool remove(const std::string& entry, const std::string& user) override {
        // Both copies must go, or the one left would be found by the next load().
        m_memory->remove(entry, user);
        return !m_service || m_service->remove(entry, user);
    }
    bool persistent() const override { return m_service != nullptr; }

private:
    std::unique_ptr<KxCredentialStore> m_service;
    std::unique_ptr<KxCredentialStore> m_memory;
};

} // namespace

std::unique_ptr<KxCredentialStore> KxCredentialStore::makeMemoryStore() {
    return std::make_unique<MemoryStore>();
}

std::unique_ptr<KxCredentialStore> KxCredentialStore::makeSecretServiceStore() {
    if (!secretServiceAnswers()) {
        return nullptr;
    }
    return std::make_unique<SecretServiceStore>();
}

KxCredentialStore& KxCredentialStore::instance() {
    // Built on the first call, which is when the service is looked for; the answer holds for the
    // rest of the run, even if a service starts later.
    static ProcessStore store;
    return store;
}
