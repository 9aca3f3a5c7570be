/*
 * Opens a URL in the system browser only when the allow-list accepts it, through an opener that
 * defaults to QDesktopServices::openUrl.
 */
#include "system_browser.h"

#include <QDesktopServices>

namespace norvak::host {

SystemBrowser::SystemBrowser(UrlAllowList allowList, Opener opener)
    : m_allowList(std::move(allowList)), m_opener(std::move(opener))
{
    if (!m_opener)
        m_opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

bool SystemBrowser::open(const QUrl &url) const
{
    if (!m_allowList.allows(url))
        return false;
    return m_opener(url);
}

} // namespace norvak::host
