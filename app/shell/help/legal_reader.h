#pragma once
// Legal links and the reading dialog. A link to one of the four legal documents opens the dialog
// (the built-in text at once, then the published text when the site has one); a link to any other
// public page opens it in the system browser.
#include "app/core/legal/site_content.h"
#include "app/ui/components/dialog.h"

#include <QUrl>
#include <functional>
#include <memory>

namespace norvak::shell {

class LegalReader {
public:
    struct Deps {
        ui::ViewHost *view = nullptr;
        core::SiteContent *content = nullptr;
        // The public site address of a site path (core::Endpoints::siteLink).
        std::function<QUrl(const QString &sitePath)> siteLink;
        // The host's open-in-browser operation (allow-listed).
        std::function<bool(const QUrl &)> openInBrowser;
    };
    explicit LegalReader(Deps deps);
    ~LegalReader();

    // A link whose content is `content`: the dialog for the legal documents, the browser otherwise.
    ui::Node link(const QString &sitePath, ui::Node content, const QString &id = {});
    ui::Node link(const QString &sitePath, const QString &label, const QString &id = {})
    {
        return link(sitePath, ui::text(label), id);
    }
    void open(const QString &sitePath, const QString &openerId = {});
    void close();

    bool isOpen() const { return m_dialog.isOpen(); }
    QString openKey() const { return m_key; }
    const core::LegalDocument &document() const { return m_document; }

    // The dialog (nothing while closed); the screen that shows the links renders it.
    ui::Node render();

private:
    Deps m_deps;
    ui::components::ModalDialog m_dialog;
    QString m_key;
    QString m_title;
    core::LegalDocument m_document;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::shell
