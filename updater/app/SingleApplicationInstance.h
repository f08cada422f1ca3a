#pragma once
// One running instance per machine: a named semaphore taken at once and held until destruction.

#include <memory>
#include <string>

class SingleApplicationInstance {
public:
    // A "Global\" name is machine-wide.
    explicit SingleApplicationInstance(const std::string& key);
    ~SingleApplicationInstance();
    SingleApplicationInstance(const SingleApplicationInstance&) = delete;
    SingleApplicationInstance& operator=(const SingleApplicationInstance&) = delete;

    // False when this process holds the semaphore; true when another does or it could not be made.
    bool isRunning() const;

private:
    struct Private;
    std::shared_ptr<Private> d;
};
