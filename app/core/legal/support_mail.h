#pragma once
// A prepared e-mail to the support address: the subject, and a body that greets the support team,
// leaves room for the problem and names the page the user was on.
#include <QString>

namespace norvak::core {

// "mailto:{address}?subject=...&body=..." with subject and body URL-encoded.
QString supportMailLink(const QString &address, const QString &subject, const QString &page = {});

// The support address of this deployment until the deployment settings carry one.
inline const QString kDefaultSupportAddress = QStringLiteral("destek@norvak.com.tr");

} // namespace norvak::core
