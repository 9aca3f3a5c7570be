#pragma once
// The pieces the single and bulk composers (and the settings and profile screens) share: the
// channel fieldset, the searchable picker over records at hand, and the AI style fieldset.
#include "app/notifications/events/communications.h"
#include "app/ui/components/common.h"

#include <QMap>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

namespace norvak::ui {
class ViewHost;
}

namespace norvak::notifications {

// ---- channel fieldset ----------------------------------------------------------------------------

struct ChannelFieldsetProps {
    QString id;
    QString legend;
    QStringList chosen;
    QString namePrefix; // accessible name: prefix, label, suffix
    QString nameSuffix = QStringLiteral("kanalı");
    std::map<QString, QString> statusLines; // per channel; default "Etkin" / "Kapalı"
    QStringList disabledChannels;
    bool disabled = false;
    QString hint;
    ui::Node hintExtra; // a link after the hint
};
ui::Node channelFieldset(const ChannelFieldsetProps &props, std::function<void(QString channel, bool on)> onToggle);
// A channel list as {EMAIL, SMS, WHATSAPP} switches and back (in that order).
QMap<QString, bool> channelMap(const QStringList &channels);
QStringList channelList(const QMap<QString, bool> &map);

// ---- searchable picker ---------------------------------------------------------------------------

struct PickerOption {
    QString id, label, description, searchText;
};
// Every word of the query occurs in the label, description or search text, compared folded.
bool pickerMatches(const PickerOption &option, const QString &query);

struct PickerTexts {
    QString label, placeholder, hint, empty, noMatch;
    bool required = false;
};

class SearchablePicker {
public:
    SearchablePicker(ui::ViewHost &view, QString id);

    std::function<void(const QString &id)> onChoose; // an empty id: the choice was cleared

    const QString &chosen() const { return m_chosen; }
    // Shows a choice made elsewhere (a prefill); the text becomes the option's label.
    void setChosen(const QString &id, const QString &label);
    void reset();
    const QString &query() const { return m_text; }
    bool isOpen() const { return m_open; }

    ui::Node render(const PickerTexts &texts, const std::vector<PickerOption> &options, bool disabled = false);

private:
    std::vector<PickerOption> matching(const std::vector<PickerOption> &options) const;
    void pick(const PickerOption &option);

    ui::ViewHost &m_view;
    QString m_id;
    QString m_text;
    QString m_chosen;
    bool m_open = false;
    int m_highlight = 0;
    std::vector<PickerOption> m_shown;
};

// ---- AI style fieldset ---------------------------------------------------------------------------

struct AiStyleFieldsetProps {
    QString id;
    QString legend = QStringLiteral("AI üslubu");
    AiStyle value;
    std::optional<AiStyle> officeDefault; // "Büro varsayılanına dön" when the value differs
    bool showHint = true;
    bool disabled = false;
};
ui::Node aiStyleFieldset(const AiStyleFieldsetProps &props, std::function<void(AiStyle)> onChange);

} // namespace norvak::notifications
