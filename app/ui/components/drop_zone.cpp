/*
 * Builds a file drop zone as one node tree: an outer div holding the label span, the chooser
 * button and, when set, the description and message paragraphs. Every part's id is props.id plus a
 * suffix, so the button's aria-labelledby and aria-describedby lists can name spans that are
 * created later in the same call. The same onFiles handler goes to the button's "files" event and
 * to the outer div's "drop" event. Neither handler is attached while the zone is disabled.
 */
#include "drop_zone.h"

namespace norvak::ui::components {

Node dropZone(const DropZoneProps &props, Handler onFiles)
{
    // With id "doc" the parts become "doc-label", "doc-summary", "doc-hint", "doc-description" and
    // "doc-message", so two zones with the same id would repeat all of them.
    const QString labelId = props.id + QStringLiteral("-label");
    const QString summaryId = props.id + QStringLiteral("-summary");
    const QString hintId = props.id + QStringLiteral("-hint");
    const QString descriptionId = props.id + QStringLiteral("-description");
    const QString messageId = props.id + QStringLiteral("-message");
    // The hint is drawn inside the button, so it is part of its name (what is seen is what is heard).
    QStringList labelledBy{labelId, summaryId};
    if (!props.hint.isEmpty())
        labelledBy << hintId;
    // Each list takes only parts that this call renders, so the button never names an id missing
    // from the tree; with no description and no message the attribute is left off (see the check
    // before aria-describedby).
    QStringList describedBy;
    if (!props.description.isEmpty())
        describedBy << descriptionId;
    if (!props.message.isEmpty())
        describedBy << messageId;

    // A non-empty message alone selects the invalid look; the same test adds aria-invalid to the
    // button and the alert paragraph at the end.
    Node zone =
        el(QStringLiteral("div"))
            .cls(props.message.isEmpty() ? QStringLiteral("drop-zone") : QStringLiteral("drop-zone is-invalid"));
    if (props.disabled)
        zone.cls(QStringLiteral("is-disabled"));
    zone.child(el(QStringLiteral("span")).cls(QStringLiteral("drop-zone__label")).id(labelId).add(props.label));

    // type="button" keeps the click from submitting an enclosing form. The button takes props.id
    // itself, so anything outside that targets props.id reaches the button.
    Node chooser = el(QStringLiteral("button"))
                       .attr(QStringLiteral("type"), QStringLiteral("button"))
                       .cls(QStringLiteral("drop-zone__target"))
                       .id(props.id)
                       .attr(QStringLiteral("aria-labelledby"), labelledBy.join(u' '))
                       .flag(QStringLiteral("data-multiple"), props.multiple)
                       .flag(QStringLiteral("disabled"), props.disabled);
    if (!props.accept.isEmpty())
        chooser.attr(QStringLiteral("data-accept"), props.accept);
    if (!describedBy.isEmpty())
        chooser.attr(QStringLiteral("aria-describedby"), describedBy.join(u' '));
    if (!props.message.isEmpty())
        chooser.attr(QStringLiteral("aria-invalid"), QStringLiteral("true"));
    // A drawn icon: a character would be visible text missing from the button's name.
    chooser.child(
        el(QStringLiteral("svg"))
            .cls(QStringLiteral("drop-zone__icon"))
            .attr(QStringLiteral("viewBox"), QStringLiteral("0 0 24 24"))
            .attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
            .attr(QStringLiteral("focusable"), QStringLiteral("false"))
            .child(
                el(QStringLiteral("path")).attr(QStringLiteral("d"), QStringLiteral("M12 16V4M7 9l5-5 5 5M5 20h14"))));
    chooser.child(
        el(QStringLiteral("span")).cls(QStringLiteral("drop-zone__summary")).id(summaryId).add(props.summary));
    if (!props.hint.isEmpty()) {
        // The space keeps the two lines apart as words for readers that join the button's text.
        chooser.child(text(QStringLiteral(" ")));
        chooser.child(el(QStringLiteral("span")).cls(QStringLiteral("drop-zone__hint")).id(hintId).add(props.hint));
    }
    // A disabled zone gets no handlers at all, so neither a click nor a drop delivers paths, on
    // top of the button's disabled flag.
    if (!props.disabled) {
        chooser.on(QStringLiteral("files"), onFiles);
        zone.on(QStringLiteral("drop"), onFiles);
    }
    // The button is moved in only after its attributes and handlers are set; chooser must not be
    // touched after this line.
    zone.child(std::move(chooser));
    if (!props.description.isEmpty())
        zone.child(el(QStringLiteral("p")).cls(QStringLiteral("field__hint")).id(descriptionId).add(props.description));
    // The message paragraph comes last and carries role="alert", so a refusal that appears on a
    // later render is announced without moving focus.
    if (!props.message.isEmpty())
        zone.child(el(QStringLiteral("p"))
                       .cls(QStringLiteral("field__message"))
                       .id(messageId)
                       .attr(QStringLiteral("role"), QStringLiteral("alert"))
                       .add(props.message));
    return zone;
}

} // namespace norvak::ui::components
