#pragma once
// The UYAP screens: the bridge page "/app/uyap-bridge", the import review
// "/app/uyap-bridge/imports/:sessionId", the notice that the bridge lives in the browser (also in
// a compact form for the settings screen) and the import drafts among the documents.
#include "app/ui/node.h"
#include "app/ui/screen.h"
#include "app/uyap/uyap_context.h"

#include <memory>

namespace norvak::uyap {

// "UYAP Bridge tarayıcıda çalışır" with "Tarayıcıda aç", which opens the public site's bridge page in
// the system browser and says where to go by hand when that fails.
class UyapDesktopNotice {
public:
    explicit UyapDesktopNotice(UyapContext ctx) : m_ctx(std::move(ctx)) {}
    ui::Node render(bool compact = false);
    void open();
    const QString &error() const { return m_error; }

private:
    UyapContext m_ctx;
    QString m_error;
};

std::unique_ptr<ui::Screen> makeUyapBridgePage(UyapContext ctx);
std::unique_ptr<ui::Screen> makeUyapImportReviewPage(UyapContext ctx, QString sessionId);

} // namespace norvak::uyap
