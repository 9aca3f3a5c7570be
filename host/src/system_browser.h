#pragma once
// Opening an address in the system browser, limited to the browser allow-list.
#include "allow_list.h"

#include <functional>

namespace norvak::host {

class SystemBrowser {
public:
    using Opener = std::function<bool(const QUrl &)>;
    // opener: how an address actually reaches the system (QDesktopServices by default; tests inject one).
    explicit SystemBrowser(UrlAllowList allowList, Opener opener = {});

    // False when the address is refused (nothing is opened) or the system could not open it.
    bool open(const QUrl &url) const;
    const UrlAllowList &allowList() const { return m_allowList; }

private:
    UrlAllowList m_allowList;
    Opener m_opener;
};

} // namespace norvak::host
