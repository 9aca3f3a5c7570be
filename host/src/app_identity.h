#pragma once
// Who the program is: fixed at build time and shared by the window, the credential store and the
// single-instance guard.
#include <QString>

namespace norvak::host {

inline const QString kProductName = QStringLiteral("Norvak");
inline const QString kVersion = QStringLiteral("28.1.0");
// Reverse-domain identifier from the product's domain. Names the credential-store service and the
// per-user single-instance lock, so it must never change between releases.
inline const QString kApplicationId = QStringLiteral("tr.com.norvak.desktop");
// The sign-in callback scheme handed to us by the browser.
inline const QString kDeepLinkScheme = QStringLiteral("norvak");
// Our own secure scheme for the embedded pages: norvak-app://app/index.html
inline const QByteArray kAppScheme = QByteArrayLiteral("norvak-app");
inline const QString kAppHost = QStringLiteral("app");
inline const QString kMainWindowLabel = QStringLiteral("main");
inline const QString kInitialPage = QStringLiteral("index.html#/app/login");

} // namespace norvak::host
