#pragma once
// A search box that offers matching records in a list under it (a combobox). Short texts are
// matched against records already at hand; from `remoteFrom` characters on, the text is sent to
// the service after a pause in typing, an answer is reused for a while, and only the answer to the
// latest text is shown. Arrow keys move the highlight, Enter picks, Escape closes. An optional last
// entry runs an action of its own ("Yeni müvekkil ekle").
#include "common.h"
#include "fields.h"

#include "app/core/timers.h"

#include <QCoroTask>
#include <map>
#include <memory>

namespace norvak::ui::components {

struct ComboOption {
    QString value;
    QString label;
    QString description; // second line under the label
};

struct SearchComboboxTexts {
    QString label;
    QString placeholder;
    QString hint;
    QString searching;   // "Müvekkiller aranıyor…"
    QString noMatch;     // "Bu aramayla eşleşen müvekkil yok."
    QString actionLabel; // last entry; empty: none
    QString failed = QStringLiteral("Arama yapılamadı.");
};

class SearchCombobox {
public:
    using LocalSearch = std::function<std::vector<ComboOption>(const QString &text)>;
    using RemoteSearch = std::function<QCoro::Task<std::vector<ComboOption>>(QString text)>;

    struct Settings {
        int remoteFrom = 2; // characters from which the service is asked
        int debounceMs = 250;
        qint64 reuseMs = 30000; // an answer is reused for this long
        int maxOptions = 8;
    };

    SearchCombobox(ViewHost &view, core::Timers &timers, QString id, LocalSearch local, RemoteSearch remote,
                   Settings settings);
    SearchCombobox(ViewHost &view, core::Timers &timers, QString id, LocalSearch local, RemoteSearch remote)
        : SearchCombobox(view, timers, std::move(id), std::move(local), std::move(remote), Settings{})
    {
    }
    ~SearchCombobox();

    // Values that are not offered (already chosen).
    void setExcluded(QStringList values);
    std::function<void(const ComboOption &)> onPick;
    std::function<void()> onAction;

    const QString &text() const { return m_text; }
    bool isOpen() const { return m_open; }
    bool searching() const { return m_searching; }
    std::vector<ComboOption> options() const;
    void setText(const QString &text);
    void close();
    void clear();

    Node render(const SearchComboboxTexts &texts, bool disabled = false);

private:
    void run();
    QCoro::Task<> fetch(quint64 generation, QString text);
    void pick(int index);
    int entryCount(const SearchComboboxTexts &texts) const;

    ViewHost &m_view;
    core::Timers &m_timers;
    QString m_id;
    LocalSearch m_local;
    RemoteSearch m_remote;
    Settings m_settings;
    QString m_text;
    bool m_open = false;
    bool m_focusingAfterPick = false; // the focus given back after a pick does not reopen the list
    bool m_searching = false;
    bool m_failed = false;
    int m_highlight = -1;
    QStringList m_excluded;
    std::vector<ComboOption> m_found;
    struct Cached {
        qint64 at = 0;
        std::vector<ComboOption> options;
    };
    std::map<QString, Cached> m_cache;
    quint64 m_generation = 0;
    core::TimerHandle m_debounce;
    bool m_hasAction = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A day picker: the value is a calendar day "YYYY-MM-DD" (the screen converts stored instants to
// the legal zone's days and back).
Node dayField(const FieldProps &props, Handler onChange);

} // namespace norvak::ui::components
