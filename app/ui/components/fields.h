#pragma once
// Form fields with a visible label, an optional hint and a validity message tied to the control
// (aria-describedby, aria-invalid). Plain fields are functions of their value; the phone and e-mail
// fields are small classes because they rewrite the text while the user types and keep the caret.
#include "common.h"

#include "app/core/format/contact.h"

#include <optional>

namespace norvak::ui::components {

struct FieldProps {
    QString id;            // the control's id; the label, hint and message derive theirs from it
    QString label;
    QString value;
    QString placeholder;
    QString hint;
    QString message;       // validity message; shown, and the control marked invalid, when not empty
    QString type = QStringLiteral("text");
    QString autocomplete;
    QString inputMode;
    bool required = false;
    bool disabled = false;
    int maxLength = 0;
    Handler onFocusOut; // leaving the control
};

// A field's id, label, current value and placeholder; the rest as the field kind needs.
inline FieldProps fieldProps(const QString &id, const QString &label, const QString &value, const QString &placeholder = {})
{
    FieldProps p;
    p.id = id;
    p.label = label;
    p.value = value;
    p.placeholder = placeholder;
    return p;
}

Node textField(const FieldProps &props, Handler onInput, Handler onChange = {});
Node textAreaField(const FieldProps &props, Handler onInput, int rows = 4);

struct Option {
    QString value;
    QString label;
};
// "Tümü" with the empty value, offered first by every list filter.
inline const QString kAllOptionLabel = QStringLiteral("Tümü");
Node selectField(const FieldProps &props, const std::vector<Option> &options, Handler onChange);

Node checkboxField(const QString &id, const QString &label, bool checked, Handler onChange,
                   const QString &hint = {}, bool disabled = false);
// An on/off switch (a checkbox announced as a switch) with a status line under its label.
Node toggleField(const QString &id, const QString &label, bool on, Handler onChange,
                 const QString &statusLine = {}, bool disabled = false);

// Shared frame of a field: label, control, hint, message.
Node fieldFrame(const FieldProps &props, Node control);
// Marks a control with the ids of its hint and message and its validity.
void describeControl(Node &control, const FieldProps &props);

// A text field whose text is rewritten as the user types (regrouped, trimmed, lower-cased), with
// the caret put back where the user was, and a validity message shown once the user has left the
// field or the form asked for it. The phone and e-mail fields are the two kinds.
class EditedTextField {
public:
    const QString &text() const { return m_text; }
    void setText(const QString &text);
    // The validity message (empty when the field is empty or holds a usable value).
    QString message() const { return m_messageFor(m_text); }
    bool isValid() const { return message().isEmpty(); }
    // Shows the message from now on (after leaving the field, or when the form is submitted).
    void revealValidity();
    bool validityShown() const { return m_reveal; }

    std::function<void(const QString &text)> onChanged;

protected:
    // text and caret → rewritten text and caret
    using Edit = std::function<core::EditedText(const QString &text, int caret)>;
    EditedTextField(ViewHost &view, QString id, Edit edit, std::function<QString(const QString &)> messageFor);
    // props.id and props.value are the field's own.
    Node renderField(FieldProps props);

private:
    void handleInput(const Event &event);
    ViewHost &m_view;
    QString m_id;
    QString m_text;
    bool m_reveal = false;
    Edit m_edit;
    std::function<QString(const QString &)> m_messageFor;
};

// The phone field used by every form that takes a phone number: regroups the digits as they are
// typed ("+90 555 123 45 67"), keeps the caret after the same count of digits, and reports
// "Geçerli bir telefon numarası girin (örnek: +90 555 123 45 67)." for a number that cannot be used.
class PhoneField : public EditedTextField {
public:
    PhoneField(ViewHost &view, QString id);
    Node render(FieldProps props);
    // "+905551234567", or nothing for an empty or unusable number.
    std::optional<QString> normalized() const;
};

// The e-mail field: trimmed and lower-cased while typing, at most 254 characters, with the message
// "Geçerli bir e-posta adresi girin (örnek: …)" for an address that cannot be used.
class EmailField : public EditedTextField {
public:
    EmailField(ViewHost &view, QString id);
    Node render(FieldProps props);
    std::optional<QString> normalized() const;
};

} // namespace norvak::ui::components
