#pragma once
// A folder of one test under the temporary folder ($TMPDIR, else /tmp), removed with everything in
// it at the end, read-only entries included.

#include <string>

class KxTestFolder {
public:
    KxTestFolder();
    ~KxTestFolder();
    KxTestFolder(const KxTestFolder&) = delete;
    KxTestFolder& operator=(const KxTestFolder&) = delete;

    // The folder as the host names it, or a name in it.
    const std::string& host() const { return m_host; }
    std::string host(const std::string& name) const { return m_host + "/" + name; }
    // The folder in the system's form, with backslashes, or a relative name in it.
    std::u16string path(const std::u16string& name = u"") const;

private:
    std::string m_host;
};
