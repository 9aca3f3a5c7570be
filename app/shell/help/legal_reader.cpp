/*
 * Builds legal links and the reading dialog for them. link() makes an anchor whose click calls
 * open(). open() either passes a non-legal path to the browser or fills the dialog with the
 * built-in text, then starts an asynchronous read of SiteContent that may replace that text. A
 * generation counter and a shared alive flag make a late answer do nothing when the reader is
 * gone, a newer open() has run, or the dialog has closed. render() turns the current LegalDocument
 * into sections, lists and tables inside the ModalDialog. Both close paths invalidate the view so
 * the host renders again.
 */
#include "app/shell/help/legal_reader.h"

#include "app/ui/components/basics.h"
#include "app/ui/view_host.h"

namespace norvak::shell {

using namespace norvak::ui;
using namespace norvak::ui::components;

// m_dialog is built from m_deps.view after deps are moved in, so this relies on m_deps being
// declared before m_dialog.
LegalReader::LegalReader(Deps deps) : m_deps(std::move(deps)), m_dialog(*m_deps.view, QStringLiteral("legal-document")) {}

// The coroutine in open() holds only a weak_ptr to this flag. When the reader is destroyed, the
// shared_ptr member goes with it and that weak_ptr expires, so a pending answer returns without
// touching the object.
LegalReader::~LegalReader()
{
    *m_alive = false;
}

Node LegalReader::link(const QString &sitePath, Node content, const QString &id)
{
    // The href always carries the public address; without a siteLink callback it is the empty URL
    // string.
    const QUrl address = m_deps.siteLink ? m_deps.siteLink(sitePath) : QUrl();
    Node a = el(QStringLiteral("a")).cls(QStringLiteral("legal-link")).attr(QStringLiteral("href"), address.toString()).child(std::move(content));
    if (!id.isEmpty())
        a.id(id);
    // Only non-legal paths get target _blank with noopener. This matches open(), which hands
    // exactly those paths to the system browser.
    if (!core::legalDocumentForPath(sitePath))
        a.attr(QStringLiteral("target"), QStringLiteral("_blank")).attr(QStringLiteral("rel"), QStringLiteral("noopener"));
    // The handler captures this, so the node must not outlive the reader. The link's own id is
    // passed on as the dialog's opener id.
    a.on(QStringLiteral("click"), [this, sitePath, id](const Event &) { open(sitePath, id); });
    return a;
}

void LegalReader::open(const QString &sitePath, const QString &openerId)
{
    const auto info = core::legalDocumentForPath(sitePath);
    // For a non-legal path the browser is asked only when both callbacks exist; otherwise the call
    // does nothing and the dialog stays as it was.
    if (!info) {
        if (m_deps.openInBrowser && m_deps.siteLink)
            m_deps.openInBrowser(m_deps.siteLink(sitePath));
        return;
    }
    // Each open bumps the generation. For example, opening A (generation 1) and then B (generation
    // 2) before A's entries arrive makes A's coroutine see 1 != 2 and drop its answer.
    const quint64 generation = ++m_generation;
    m_key = info->key;
    m_title = info->title;
    // The built-in text first, so the dialog is never empty.
    m_document = core::builtInLegalDocument(info->key);
    m_dialog.open(openerId);
    m_deps.view->invalidate();
    // Without a content source, the built-in text stays as the final document.
    if (!m_deps.content)
        return;
    // The coroutine starts at once and is not awaited. It gets this, the weak flag, the generation
    // and the key by value, so nothing refers to open()'s locals after it returns.
    [](LegalReader *self, std::weak_ptr<bool> alive, quint64 generation, QString key) -> QCoro::Task<void> {
        const QList<core::SiteContentEntry> entries = co_await self->m_deps.content->entries();
        // The weak flag is checked first, so m_generation and m_dialog are read only while the
        // reader still exists.
        if (alive.expired() || generation != self->m_generation || !self->m_dialog.isOpen())
            co_return;
        // Replaces the built-in text with what resolveLegalDocument gives for this key and the
        // fetched entries.
        self->m_document = core::resolveLegalDocument(key, entries);
        self->m_deps.view->invalidate();
    }(this, m_alive, generation, info->key);
}

void LegalReader::close()
{
    // Invalidation makes the next render() see a closed dialog and return an empty fragment.
    m_dialog.close();
    m_deps.view->invalidate();
}

Node LegalReader::render()
{
    if (!m_dialog.isOpen())
        return fragment();
    const core::LegalDocument &d = m_document;
    Node body = el(QStringLiteral("div")).cls(QStringLiteral("legal-document"));
    if (!d.summary.isEmpty())
        body.child(el(QStringLiteral("p")).cls(QStringLiteral("legal-document__summary")).add(d.summary));
    if (d.notice)
        body.child(el(QStringLiteral("p")).cls(QStringLiteral("legal-document__notice hint")).add(*d.notice));
    // The index makes each heading id unique within the dialog. For example, the third section
    // gets legal-section-2, and its section element names that id as its label.
    int index = 0;
    for (const auto &s : d.sections) {
        const QString headingId = QStringLiteral("legal-section-") + QString::number(index++);
        Node section = el(QStringLiteral("section")).cls(QStringLiteral("legal-document__section")).attr(QStringLiteral("aria-labelledby"), headingId);
        section.child(el(QStringLiteral("h3")).id(headingId).add(s.title));
        for (const QString &p : s.paragraphs)
            section.child(el(QStringLiteral("p")).add(p));
        if (!s.bullets.isEmpty()) {
            Node list = el(QStringLiteral("ul"));
            for (const QString &b : s.bullets)
                list.child(el(QStringLiteral("li")).add(b));
            section.child(std::move(list));
        }
        if (s.table) {
            // The caption id is derived from the heading id, e.g. legal-section-2-table, and
            // labels the focusable region around the table.
            const QString captionId = headingId + QStringLiteral("-table");
            Node region = el(QStringLiteral("div"))
                              .cls(QStringLiteral("legal-document__table"))
                              .attr(QStringLiteral("role"), QStringLiteral("region"))
                              .attr(QStringLiteral("tabindex"), QStringLiteral("0"))
                              .attr(QStringLiteral("aria-labelledby"), captionId);
            Node table = el(QStringLiteral("table")).cls(QStringLiteral("table"));
            table.child(el(QStringLiteral("caption")).id(captionId).add(s.table->caption));
            Node headRow = el(QStringLiteral("tr"));
            for (const QString &h : s.table->headers)
                headRow.child(el(QStringLiteral("th")).attr(QStringLiteral("scope"), QStringLiteral("col")).add(h));
            table.child(el(QStringLiteral("thead")).child(std::move(headRow)));
            Node tbody = el(QStringLiteral("tbody"));
            // Rows are written as given; a row with fewer cells than there are headers is not
            // padded.
            for (const QStringList &row : s.table->rows) {
                Node tr = el(QStringLiteral("tr"));
                for (const QString &cell : row)
                    tr.child(el(QStringLiteral("td")).add(cell));
                tbody.child(std::move(tr));
            }
            table.child(std::move(tbody));
            region.child(std::move(table));
            section.child(std::move(region));
        }
        body.child(std::move(section));
    }
    std::vector<Node> footer;
    footer.push_back(button(QStringLiteral("Kapat"), [this](const Event &) { close(); }, buttonOptions(ButtonKind::Primary)));
    // The subtitle is "Sürüm " + version + " · Son güncelleme: " + updatedAt, and the dialog is
    // asked for its large size.
    return m_dialog.render(m_title, std::move(body), std::move(footer),
                           QStringLiteral("Sürüm ") + d.version + QStringLiteral(" · Son güncelleme: ") + d.updatedAt, QStringLiteral("large"));
}

} // namespace norvak::shell
