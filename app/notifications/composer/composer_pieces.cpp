#include "app/notifications/composer/composer_pieces.h"

#include "app/core/format/labels.h"
#include "app/core/format/turkish_text.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/fields.h"
#include "app/ui/view_host.h"

namespace norvak::notifications {

using namespace ui;
using namespace ui::components;

// ---- channel fieldset ----------------------------------------------------------------------------

Node channelFieldset(const ChannelFieldsetProps &props, std::function<void(QString channel, bool on)> onToggle)
{
    // Draws one toggle per channel, in core::kChannels order, inside a fieldset with a legend and
    // an optional hint. Each toggle reports its channel and new state through onToggle. A channel
    // in props.chosen that is not in kChannels is not shown.
    Node set = el(QStringLiteral("fieldset")).cls(QStringLiteral("channel-fieldset")).id(props.id);
    set.child(el(QStringLiteral("legend")).cls(QStringLiteral("field__label")).add(props.legend));
    Node row = el(QStringLiteral("div")).cls(QStringLiteral("channel-fieldset__toggles"));
    for (const QString &channel : core::kChannels) {
        const bool on = props.chosen.contains(channel);
        const bool disabled = props.disabled || props.disabledChannels.contains(channel);
        // A status line given for the channel wins over the on or off text.
        const auto line = props.statusLines.find(channel);
        const QString status = line != props.statusLines.end() ? line->second
                               : on                            ? QStringLiteral("Etkin")
                                                               : QStringLiteral("Kapalı");
        const QString label = core::channelLabel(channel);
        Handler handler;
        // Without a callback the toggle gets an empty handler and reports nothing.
        if (onToggle)
            handler = [onToggle, channel](const Event &e) { onToggle(channel, e.checked); };
        // The field id is the fieldset id plus the lower-cased channel, e.g. "notify-sms" for id
        // "notify" and channel SMS.
        Node toggle = toggleField(props.id + u'-' + channel.toLower(), label, on, handler, status, disabled);
        // The accessible name joins prefix, channel label and suffix. Empty parts are left out, so
        // with no prefix and the default suffix the name is the label followed by "kanalı".
        QStringList name;
        if (!props.namePrefix.isEmpty())
            name << props.namePrefix;
        name << label;
        if (!props.nameSuffix.isEmpty())
            name << props.nameSuffix;
        // toggle > control > input
        if (!toggle.children().empty() && !toggle.children().front().children().empty())
            toggle.children().front().children().front().attr(QStringLiteral("aria-label"), name.join(u' '));
        row.child(std::move(toggle));
    }
    set.child(std::move(row));
    if (!props.hint.isEmpty()) {
        Node hint = el(QStringLiteral("p")).cls(QStringLiteral("field__hint")).add(props.hint);
        // hintExtra goes inside the hint paragraph, after the hint text.
        hint.child(props.hintExtra);
        set.child(std::move(hint));
    }
    return set;
}

// Every kChannels entry gets a key, false when absent, so the map has one switch per channel.
// Channels outside kChannels are dropped.
QMap<QString, bool> channelMap(const QStringList &channels)
{
    QMap<QString, bool> map;
    for (const QString &c : core::kChannels)
        map.insert(c, channels.contains(c));
    return map;
}

// Reads the switches back in kChannels order. Keys outside kChannels are ignored, and missing keys
// count as off.
QStringList channelList(const QMap<QString, bool> &map)
{
    QStringList out;
    for (const QString &c : core::kChannels)
        if (map.value(c))
            out << c;
    return out;
}

// ---- searchable picker ---------------------------------------------------------------------------

bool pickerMatches(const PickerOption &option, const QString &query)
{
    // The joined text and the query go through the same foldForSearch, so both sides compare in
    // one form. Words match as substrings in any order, e.g. "yıl ali" matches "Ali Yılmaz". An
    // empty or all-space query has no words and matches every option.
    const QString haystack = core::foldForSearch(option.label + u' ' + option.description + u' ' + option.searchText);
    for (const QString &word : core::foldForSearch(query).split(u' ', Qt::SkipEmptyParts))
        if (!haystack.contains(word))
            return false;
    return true;
}

SearchablePicker::SearchablePicker(ViewHost &view, QString id) : m_view(view), m_id(std::move(id)) {}

// Closes the list and, unlike pick, does not call onChoose or invalidate the view.
void SearchablePicker::setChosen(const QString &id, const QString &label)
{
    m_chosen = id;
    m_text = label;
    m_open = false;
}

// Clears without calling onChoose. The clear button's handler calls onChoose itself when a choice
// was lost.
void SearchablePicker::reset()
{
    m_chosen.clear();
    m_text.clear();
    m_open = false;
    m_highlight = 0;
}

std::vector<PickerOption> SearchablePicker::matching(const std::vector<PickerOption> &options) const
{
    // With a choice shown the whole list is offered again: the text is the chosen label, not a query.
    if (!m_chosen.isEmpty())
        return options;
    std::vector<PickerOption> out;
    for (const PickerOption &o : options)
        if (pickerMatches(o, m_text))
            out.push_back(o);
    return out;
}

// The choice is stored before onChoose runs, so the callback already sees chosen() equal to the
// picked id. The view is then asked to render again.
void SearchablePicker::pick(const PickerOption &option)
{
    m_chosen = option.id;
    m_text = option.label;
    m_open = false;
    if (onChoose)
        onChoose(option.id);
    m_view.invalidate();
}

Node SearchablePicker::render(const PickerTexts &texts, const std::vector<PickerOption> &options, bool disabled)
{
    // m_shown is kept because the key handlers pick from it by index between renders. A highlight
    // past a list that has become shorter falls back to the first entry.
    m_shown = matching(options);
    if (m_highlight >= int(m_shown.size()))
        m_highlight = 0;
    const QString listId = m_id + QStringLiteral("-list");
    const QString helpId = m_id + QStringLiteral("-help");
    // The chosen option's description, when it has one, replaces the hint.
    QString help = texts.hint;
    for (const PickerOption &o : options)
        if (o.id == m_chosen && !o.description.isEmpty())
            help = o.description;

    Node input = el(QStringLiteral("input"))
                     .cls(QStringLiteral("input picker__input"))
                     .id(m_id)
                     .attr(QStringLiteral("type"), QStringLiteral("text"))
                     .attr(QStringLiteral("role"), QStringLiteral("combobox"))
                     .attr(QStringLiteral("autocomplete"), QStringLiteral("off"))
                     .attr(QStringLiteral("aria-autocomplete"), QStringLiteral("list"))
                     .attr(QStringLiteral("aria-controls"), listId)
                     .attr(QStringLiteral("aria-expanded"), m_open ? QStringLiteral("true") : QStringLiteral("false"))
                     .attr(QStringLiteral("aria-describedby"), helpId)
                     .attr(QStringLiteral("value"), m_text)
                     .flag(QStringLiteral("disabled"), disabled)
                     .flag(QStringLiteral("required"), texts.required);
    if (!texts.placeholder.isEmpty())
        input.attr(QStringLiteral("placeholder"), texts.placeholder);
    // This points at the item id built below, e.g. "{id}-list-2" for the third shown option.
    if (m_open && !m_shown.empty())
        input.attr(QStringLiteral("aria-activedescendant"), listId + u'-' + QString::number(m_highlight));
    if (!disabled) {
        // Each keystroke opens the list and moves the highlight back to the first match.
        input.on(QStringLiteral("input"), [this](const Event &e) {
            m_text = e.value;
            m_open = true;
            m_highlight = 0;
            // Typing takes back a choice: the box no longer shows what was chosen.
            if (!m_chosen.isEmpty()) {
                m_chosen.clear();
                if (onChoose)
                    onChoose(QString());
            }
            m_view.invalidate();
        });
        input.on(QStringLiteral("click"), [this](const Event &) {
            m_open = true;
            m_view.invalidate();
        });
        // The handlers read m_shown as the last render left it, not the options passed now.
        input.on(QStringLiteral("keydown"), [this](const Event &e) {
            if (e.key == QLatin1String("ArrowDown") || e.key == QLatin1String("ArrowUp")) {
                if (!m_open) {
                    m_open = true;
                } else if (!m_shown.empty()) {
                    const int n = int(m_shown.size());
                    // The highlight wraps both ways. With 3 shown options, ArrowDown from 2 gives
                    // (2+1)%3 = 0, and ArrowUp from 0 gives (0+2)%3 = 2. The first arrow press on
                    // a closed list only opens it.
                    m_highlight = (m_highlight + (e.key == QLatin1String("ArrowDown") ? 1 : n - 1)) % n;
                }
                m_view.invalidate();
            } else if (e.key == QLatin1String("Enter")) {
                // m_shown is filled whether or not the list is open, so Enter can pick while it is
                // closed. The clamp keeps the index inside the list, and Enter with no shown
                // options does nothing.
                if (!m_shown.empty())
                    pick(m_shown.at(std::clamp(m_highlight, 0, int(m_shown.size()) - 1)));
            } else if (e.key == QLatin1String("Escape")) {
                m_open = false;
                m_view.invalidate();
            }
        });
    }
    Node control = el(QStringLiteral("div")).cls(QStringLiteral("picker__control")).child(std::move(input));
    // With nothing typed and nothing chosen, the button toggles the list (▾); otherwise it clears
    // (×). The accessible name follows the same test.
    const QString clearName = m_chosen.isEmpty() && m_text.isEmpty()
                                  ? QStringLiteral("%1 listesini aç").arg(texts.label)
                                  : QStringLiteral("%1 seçimini temizle").arg(texts.label);
    Node clear = el(QStringLiteral("button"))
                     .cls(QStringLiteral("picker__clear"))
                     .attr(QStringLiteral("type"), QStringLiteral("button"))
                     .attr(QStringLiteral("aria-label"), clearName)
                     .flag(QStringLiteral("disabled"), disabled)
                     .add(m_chosen.isEmpty() && m_text.isEmpty() ? QStringLiteral("▾") : QStringLiteral("×"));
    if (!disabled)
        clear.on(QStringLiteral("click"), [this](const Event &) {
            if (m_chosen.isEmpty() && m_text.isEmpty()) {
                m_open = !m_open;
            } else {
                // onChoose with an empty id fires only when a choice is actually lost, not when
                // only query text is cleared.
                const bool had = !m_chosen.isEmpty();
                reset();
                if (had && onChoose)
                    onChoose(QString());
            }
            // Asks for focus on the input after the next render, for both the toggle and the clear
            // case.
            focusAfterRender(m_view, m_id);
            m_view.invalidate();
        });
    control.child(std::move(clear));

    Node label = el(QStringLiteral("label"))
                     .cls(QStringLiteral("field__label"))
                     .attr(QStringLiteral("for"), m_id)
                     .add(texts.label);
    Node field =
        el(QStringLiteral("div")).cls(QStringLiteral("field picker")).child(std::move(label)).child(std::move(control));
    // The list is drawn only while open and enabled. A disabled picker hides it even if m_open is
    // still true.
    if (m_open && !disabled) {
        Node list = el(QStringLiteral("ul"))
                        .cls(QStringLiteral("picker__list"))
                        .id(listId)
                        .attr(QStringLiteral("role"), QStringLiteral("listbox"))
                        .attr(QStringLiteral("aria-label"), texts.label);
        // The empty row tells apart having no options at all (texts.empty) from a query that
        // filtered every option out (texts.noMatch).
        if (m_shown.empty()) {
            list.child(el(QStringLiteral("li"))
                           .cls(QStringLiteral("picker__empty"))
                           .attr(QStringLiteral("role"), QStringLiteral("presentation"))
                           .add(options.empty() ? texts.empty : texts.noMatch));
        }
        for (int i = 0; i < int(m_shown.size()); ++i) {
            // The option is copied because the click handler captures it by value and is called
            // after this loop has ended.
            const PickerOption option = m_shown.at(size_t(i));
            Node item = el(QStringLiteral("li"))
                            .cls(i == m_highlight ? QStringLiteral("picker__option picker__option--active")
                                                  : QStringLiteral("picker__option"))
                            .id(listId + u'-' + QString::number(i))
                            .attr(QStringLiteral("role"), QStringLiteral("option"))
                            .attr(QStringLiteral("aria-selected"),
                                  option.id == m_chosen ? QStringLiteral("true") : QStringLiteral("false"))
                            .child(el(QStringLiteral("span")).cls(QStringLiteral("picker__label")).add(option.label));
            if (!option.description.isEmpty())
                item.child(
                    el(QStringLiteral("span")).cls(QStringLiteral("picker__description")).add(option.description));
            item.on(QStringLiteral("click"), [this, option](const Event &) {
                pick(option);
                focusAfterRender(m_view, m_id);
            });
            list.child(std::move(item));
        }
        field.child(std::move(list));
    } else if (!m_open && options.empty() && !texts.empty.isEmpty()) {
        // When closed with no options, the empty text is added to the hint so it still shows.
        help = help.isEmpty() ? texts.empty : help + u' ' + texts.empty;
    }
    field.child(el(QStringLiteral("p")).cls(QStringLiteral("field__hint")).id(helpId).add(help));
    return field;
}

// ---- AI style fieldset ---------------------------------------------------------------------------

Node aiStyleFieldset(const AiStyleFieldsetProps &props, std::function<void(AiStyle)> onChange)
{
    // Builds one radio per tone preset and a text area for the custom instruction. Every change is
    // reported as a whole new AiStyle copied from props.value with one field replaced.
    Node set = el(QStringLiteral("fieldset")).cls(QStringLiteral("ai-style")).id(props.id);
    set.child(el(QStringLiteral("legend")).cls(QStringLiteral("field__label")).add(props.legend));
    Node group = el(QStringLiteral("div"))
                     .cls(QStringLiteral("ai-style__tones"))
                     .attr(QStringLiteral("role"), QStringLiteral("radiogroup"))
                     .attr(QStringLiteral("aria-label"), QStringLiteral("Ton"));
    group.child(el(QStringLiteral("span"))
                    .cls(QStringLiteral("ai-style__group-label"))
                    .attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
                    .add(QStringLiteral("Ton")));
    // All radios share the name "{id}-tone", so they form one group per fieldset. The radio whose
    // key equals the current tone is checked.
    for (const TonePreset &preset : tonePresets()) {
        const QString inputId = props.id + QStringLiteral("-tone-") + preset.key.toLower();
        Node radio = el(QStringLiteral("input"))
                         .cls(QStringLiteral("ai-style__radio"))
                         .id(inputId)
                         .attr(QStringLiteral("type"), QStringLiteral("radio"))
                         .attr(QStringLiteral("name"), props.id + QStringLiteral("-tone"))
                         .attr(QStringLiteral("value"), preset.key)
                         .attr(QStringLiteral("aria-describedby"), inputId + QStringLiteral("-description"))
                         .flag(QStringLiteral("checked"), props.value.tonePreset == preset.key)
                         .flag(QStringLiteral("disabled"), props.disabled);
        // The handler captures props.value as it was at render time. The emitted style is that
        // value with only tonePreset changed.
        if (!props.disabled && onChange)
            radio.on(QStringLiteral("change"), [onChange, value = props.value, key = preset.key](const Event &) {
                AiStyle next = value;
                next.tonePreset = key;
                onChange(next);
            });
        group.child(el(QStringLiteral("div"))
                        .cls(QStringLiteral("ai-style__tone"))
                        .child(std::move(radio))
                        .child(el(QStringLiteral("label")).attr(QStringLiteral("for"), inputId).add(preset.label))
                        .child(el(QStringLiteral("span"))
                                   .cls(QStringLiteral("ai-style__description"))
                                   .id(inputId + QStringLiteral("-description"))
                                   .add(preset.description)));
    }
    set.child(std::move(group));
    FieldProps instruction;
    instruction.id = props.id + QStringLiteral("-instruction");
    instruction.label = QStringLiteral("Ek üslup talimatı (isteğe bağlı)");
    instruction.value = props.value.customInstruction;
    instruction.placeholder = QStringLiteral("Örn. Kısa tut, emoji kullanma, hitapta soyadı kullan.");
    if (props.showHint)
        instruction.hint =
            QStringLiteral("Yalnız üslup ve biçimi etkiler; belgeye bağlılık ve doğruluk kuralları değişmez.");
    instruction.maxLength = kCustomInstructionLimit;
    instruction.disabled = props.disabled;
    Handler onInput;
    if (!props.disabled && onChange)
        onInput = [onChange, value = props.value](const Event &e) {
            AiStyle next = value;
            // The text is cut to kCustomInstructionLimit here as well as through the field's
            // maxLength.
            next.customInstruction = e.value.left(kCustomInstructionLimit);
            onChange(next);
        };
    set.child(textAreaField(instruction, onInput, 3));
    // The restore button appears only when an office default exists and differs from the value by
    // sameAs, and the fieldset is enabled with a handler. Clicking emits the whole office default,
    // tone and instruction together.
    if (props.officeDefault && !props.value.sameAs(*props.officeDefault) && !props.disabled && onChange)
        set.child(button(
            QStringLiteral("Büro varsayılanına dön"),
            [onChange, office = *props.officeDefault](const Event &) { onChange(office); },
            buttonOptions(ButtonKind::Ghost, false, props.id + QStringLiteral("-restore"), true)));
    return set;
}

} // namespace norvak::notifications
