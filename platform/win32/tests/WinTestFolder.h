#pragma once
// A temporary folder for one test, removed with everything in it at the end.

#include "platform/win32/WinPath.h"

#include <cstdlib>
#include <string>

class WinTestFolder {
public:
    WinTestFolder() {
        char pattern[] = "/tmp/kx-win32-XXXXXX";
        m_host = ::mkdtemp(pattern);
    }
    ~WinTestFolder() { std::system(("chmod -R u+w '" + m_host + "' && rm -rf '" + m_host + "'").c_str()); }
    WinTestFolder(const WinTestFolder&) = delete;
    WinTestFolder& operator=(const WinTestFolder&) = delete;

    const std::string& host() const { return m_host; }
    // The folder in the system's form, with backslashes, joined with a relative name.
    std::u16string path(const std::u16string& name = u"") const {
        std::u16string base = WinPathFromHost(m_host);
        return name.empty() ? base : base + u"\\" + name;
    }

private:
    std::string m_host;
};
