/*
 * Builds labelled form controls and two text fields that rewrite their own text. Each plain field
 * function creates its control, lets describeControl add hint and message ids, validity, required
 * and disabled state, then wraps it with fieldFrame, whose hint and message paragraphs use the
 * same ids; the checkbox and toggle build their own frames. EditedTextField keeps its text and a
 * reveal flag across renders: an input event runs the Edit function, stores the result,
 * invalidates the view and puts the caret back after the next render. renderField puts the field's
 * id, value, message and focus-out handler into the caller's props before calling textField.
 * PhoneField and EmailField only choose the edit and message functions and a few input attributes.
 */
#include "fields.h"

#include "app/core/format/contact.h"
#include "app/ui/view_host.h"

namespace norvak::ui::components {

namespace {

// describeControl and fieldFrame both take ids from these two helpers, so the aria-describedby
// entries always match the paragraphs' ids.
QString hintId(const FieldProps &p) { return p.id + QStringLiteral("-hint"); }
QString messageId(const FieldProps &p) { return p.id + QStringLiteral("-message"); }

// The asterisk is hidden from readers because describeControl already sets aria-required on the
// control.
Node requiredMark()
{
    return el(QStringLiteral("span")).cls(QStringLiteral("field__required")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(QStringLiteral("*"));
}

} // namespace

// Ids are listed hint first, then message: for id "tel" with both it writes aria-describedby
// "tel-hint tel-message". aria-invalid is only ever added here, never removed, so it depends on
// the control being built fresh on each render.
void describeControl(Node &control, const FieldProps &props)
{
    QStringList described;
    if (!props.hint.isEmpty())
        described << hintId(props);
    if (!props.message.isEmpty()) {
        described << messageId(props);
        control.attr(QStringLiteral("aria-invalid"), QStringLiteral("true"));
    }
    if (!described.isEmpty())
        control.attr(QStringLiteral("aria-describedby"), described.join(u' '));
    control.flag(QStringLiteral("required"), props.required).flag(QStringLiteral("disabled"), props.disabled);
    if (props.required)
        control.attr(QStringLiteral("aria-required"), QStringLiteral("true"));
}

// The label's for attribute is props.id, which must also be the control's id for a click on the
// label to focus it. Children follow a fixed order: label, control, then the hint and message only
// when non-empty.
Node fieldFrame(const FieldProps &props, Node control)
{
    Node label = el(QStringLiteral("label")).cls(QStringLiteral("field__label")).attr(QStringLiteral("for"), props.id).add(props.label);
    if (props.required)
        label.child(requiredMark());
    Node field = el(QStringLiteral("div")).cls(QStringLiteral("field"));
    if (!props.message.isEmpty())
        field.cls(QStringLiteral("field--invalid"));
    field.child(std::move(label)).child(std::move(control));
    if (!props.hint.isEmpty())
        field.child(el(QStringLiteral("p")).cls(QStringLiteral("field__hint")).id(hintId(props)).add(props.hint));
    if (!props.message.isEmpty())
        field.child(el(QStringLiteral("p")).cls(QStringLiteral("field__message")).id(messageId(props)).add(props.message));
    return field;
}

// The two handlers are moved into the input, while props.onFocusOut is copied because props is
// const.
Node textField(const FieldProps &props, Handler onInput, Handler onChange)
{
    Node input = el(QStringLiteral("input"))
                     .cls(QStringLiteral("input"))
                     .id(props.id)
                     .attr(QStringLiteral("type"), props.type)
                     .attr(QStringLiteral("value"), props.value);
    if (!props.placeholder.isEmpty())
        input.attr(QStringLiteral("placeholder"), props.placeholder);
    if (!props.autocomplete.isEmpty())
        input.attr(QStringLiteral("autocomplete"), props.autocomplete);
    if (!props.inputMode.isEmpty())
        input.attr(QStringLiteral("inputmode"), props.inputMode);
    // maxLength 0, the default, or a negative value leaves maxlength off.
    if (props.maxLength > 0)
        input.attr(QStringLiteral("maxlength"), QString::number(props.maxLength));
    describeControl(input, props);
    if (onInput)
        input.on(QStringLiteral("input"), std::move(onInput));
    if (onChange)
        input.on(QStringLiteral("change"), std::move(onChange));
    if (props.onFocusOut)
        input.on(QStringLiteral("focusout"), props.onFocusOut);
    return fieldFrame(props, std::move(input));
}

Node textAreaField(const FieldProps &props, Handler onInput, int rows)
{
    // A textarea's value is its child text, not a value attribute, which is why props.value is
    // added as content.
    Node area = el(QStringLiteral("textarea")).cls(QStringLiteral("input input--area")).id(props.id)
                    .attr(QStringLiteral("rows"), QString::number(rows)).add(props.value);
    if (!props.placeholder.isEmpty())
        area.attr(QStringLiteral("placeholder"), props.placeholder);
    if (props.maxLength > 0)
        area.attr(QStringLiteral("maxlength"), QString::number(props.maxLength));
    describeControl(area, props);
    if (onInput)
        area.on(QStringLiteral("input"), std::move(onInput));
    return fieldFrame(props, std::move(area));
}

Node selectField(const FieldProps &props, const std::vector<Option> &options, Handler onChange)
{
    Node select = el(QStringLiteral("select")).cls(QStringLiteral("input input--select")).id(props.id);
    describeControl(select, props);
    // An option is selected when its value equals props.value; if none match, none is flagged, and
    // duplicate values would flag several.
    for (const Option &o : options) {
        select.child(el(QStringLiteral("option"))
                         .attr(QStringLiteral("value"), o.value)
                         .flag(QStringLiteral("selected"), o.value == props.value)
                         .add(o.label));
    }
    if (onChange)
        select.on(QStringLiteral("change"), std::move(onChange));
    return fieldFrame(props, std::move(select));
}

// The checkbox builds its own frame with the input before its label, and its hint id follows the
// same "-hint" suffix as fieldFrame. A disabled box gets no change handler even when one is
// passed.
Node checkboxField(const QString &id, const QString &label, bool checked, Handler onChange, const QString &hint,
                   bool disabled)
{
    Node box = el(QStringLiteral("input")).cls(QStringLiteral("check__input")).id(id).attr(QStringLiteral("type"), QStringLiteral("checkbox"))
                   .flag(QStringLiteral("checked"), checked).flag(QStringLiteral("disabled"), disabled);
    if (!hint.isEmpty())
        box.attr(QStringLiteral("aria-describedby"), id + QStringLiteral("-hint"));
    if (onChange && !disabled)
        box.on(QStringLiteral("change"), std::move(onChange));
    Node field = el(QStringLiteral("div")).cls(QStringLiteral("check"));
    field.child(std::move(box)).child(el(QStringLiteral("label")).cls(QStringLiteral("check__label")).attr(QStringLiteral("for"), id).add(label));
    if (!hint.isEmpty())
        field.child(el(QStringLiteral("p")).cls(QStringLiteral("field__hint check__hint")).id(id + QStringLiteral("-hint")).add(hint));
    return field;
}

Node toggleField(const QString &id, const QString &label, bool on, Handler onChange, const QString &statusLine,
                 bool disabled)
{
    // aria-checked and checked both come from on, so the switch state read aloud and the box's
    // state are set from one value on every render.
    Node box = el(QStringLiteral("input")).cls(QStringLiteral("toggle__input")).id(id).attr(QStringLiteral("type"), QStringLiteral("checkbox"))
                   .attr(QStringLiteral("role"), QStringLiteral("switch"))
                   .attr(QStringLiteral("aria-checked"), on ? QStringLiteral("true") : QStringLiteral("false"))
                   .flag(QStringLiteral("checked"), on).flag(QStringLiteral("disabled"), disabled);
    if (!statusLine.isEmpty())
        box.attr(QStringLiteral("aria-describedby"), id + QStringLiteral("-status"));
    if (onChange && !disabled)
        box.on(QStringLiteral("change"), std::move(onChange));
    Node text = el(QStringLiteral("span")).cls(QStringLiteral("toggle__text"))
                    .child(el(QStringLiteral("label")).cls(QStringLiteral("toggle__label")).attr(QStringLiteral("for"), id).add(label));
    if (!statusLine.isEmpty())
        text.child(el(QStringLiteral("span")).cls(QStringLiteral("toggle__status")).id(id + QStringLiteral("-status")).add(statusLine));
    return el(QStringLiteral("div")).cls(disabled ? QStringLiteral("toggle toggle--disabled") : QStringLiteral("toggle"))
        .child(el(QStringLiteral("span")).cls(QStringLiteral("toggle__control"))
                   .child(std::move(box))
                   .child(el(QStringLiteral("span")).cls(QStringLiteral("toggle__track")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))))
        .child(std::move(text));
}

// ---- Fields that rewrite their text -------------------------------------------------------------

EditedTextField::EditedTextField(ViewHost &view, QString id, Edit edit, std::function<QString(const QString &)> messageFor)
    : m_view(view), m_id(std::move(id)), m_edit(std::move(edit)), m_messageFor(std::move(messageFor))
{
}

// The edit runs with the caret at the end, so a value set in code is rewritten like a typed one;
// unlike handleInput this does not call onChanged and leaves the reveal flag as it is.
void EditedTextField::setText(const QString &text)
{
    m_text = m_edit(text, static_cast<int>(text.size())).text;
    m_view.invalidate();
}

void EditedTextField::revealValidity()
{
    // Once set, the flag is never cleared by this class, so the message stays visible from then
    // on.
    m_reveal = true;
    m_view.invalidate();
}

void EditedTextField::handleInput(const Event &event)
{
    // A negative selectionStart means the page sent no caret; it is taken as the end, so for
    // "5551" the caret is 4.
    const int caret = event.selectionStart >= 0 ? event.selectionStart : static_cast<int>(event.value.size());
    const core::EditedText edited = m_edit(event.value, caret);
    m_text = edited.text;
    m_view.invalidate();
    // The page writes the rewritten text, which would put the caret at the end; put it back after
    // the same character the user typed.
    if (edited.text != event.value || edited.caret != caret)
        selectAfterRender(m_view, m_id, edited.caret, edited.caret);
    // Listeners get the rewritten text, not the raw event value.
    if (onChanged)
        onChanged(m_text);
}

Node EditedTextField::renderField(FieldProps props)
{
    props.id = m_id;
    props.value = m_text;
    // A message passed in by the caller wins; the field's own message is used only after reveal
    // and only when the caller gave none.
    if (m_reveal && props.message.isEmpty())
        props.message = message();
    // The handlers capture the raw pointer, so the field must outlive the nodes it renders.
    auto *self = this;
    // Leaving a field that holds something shows its validity from then on.
    props.onFocusOut = [self](const Event &) {
        // Leaving a blank or whitespace-only field reveals nothing, so tabbing through an empty
        // form shows no messages.
        if (!self->m_text.trimmed().isEmpty() && !self->m_reveal)
            self->revealValidity();
    };
    return textField(props, [self](const Event &e) { self->handleInput(e); });
}

// ---- Phone ---------------------------------------------------------------------------------------

PhoneField::PhoneField(ViewHost &view, QString id)
    : EditedTextField(view, std::move(id), core::regroupPhoneInput, core::phoneFieldMessage)
{
}

// The rewritten text, not the raw input, is what gets normalized.
std::optional<QString> PhoneField::normalized() const
{
    return core::normalizePhone(text());
}

Node PhoneField::render(FieldProps props)
{
    props.type = QStringLiteral("tel");
    if (props.autocomplete.isEmpty())
        props.autocomplete = QStringLiteral("tel");
    return renderField(std::move(props));
}

// ---- E-mail --------------------------------------------------------------------------------------

EmailField::EmailField(ViewHost &view, QString id)
    : EditedTextField(view, std::move(id), core::cleanEmailInput, core::emailFieldMessage)
{
}

std::optional<QString> EmailField::normalized() const
{
    // An address that fails the validity check returns nothing before normalizeEmail is ever
    // called.
    if (!core::isValidEmailAddress(text()))
        return std::nullopt;
    return core::normalizeEmail(text());
}

Node EmailField::render(FieldProps props)
{
    // A text input: e-mail inputs do not let the page place the caret.
    props.type = QStringLiteral("text");
    props.inputMode = QStringLiteral("email");
    // The limit is enforced by the input itself, so the text never grows past it while typing.
    props.maxLength = core::kMaxEmailLength;
    if (props.autocomplete.isEmpty())
        props.autocomplete = QStringLiteral("email");
    return renderField(std::move(props));
}

} // namespace norvak::ui::components
