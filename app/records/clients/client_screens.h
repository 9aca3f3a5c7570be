#pragma once
// The client screens: list "/app/clients", detail "/app/clients/:id", create and edit forms, and
// the quick-add dialog the case form uses.
#include "app/records/records_context.h"
#include "app/ui/components/dialog.h"
#include "app/ui/components/fields.h"
#include "app/ui/screen.h"

#include <memory>

namespace norvak::records {

std::unique_ptr<ui::Screen> makeClientListScreen(RecordsContext ctx);
std::unique_ptr<ui::Screen> makeClientDetailScreen(RecordsContext ctx, QString id);
// Without an id: the create form.
std::unique_ptr<ui::Screen> makeClientFormScreen(RecordsContext ctx, std::optional<QString> id);

// "Yeni müvekkil ekle": a short client form in a dialog. The phone and e-mail fields refuse to
// submit while either holds something unusable.
class QuickAddClientDialog {
public:
    explicit QuickAddClientDialog(RecordsContext ctx);
    ~QuickAddClientDialog();

    void open(const QString &openerId);
    bool isOpen() const { return m_dialog.isOpen(); }
    // The created client (added to the case's selection by the caller).
    std::function<void(const QJsonObject &client)> onCreated;
    ui::Node render();

private:
    QCoro::Task<> submit();

    RecordsContext m_ctx;
    ui::components::ModalDialog m_dialog;
    QString m_name;
    ui::components::PhoneField m_phone;
    ui::components::EmailField m_email;
    ChannelSet m_channels{true, true, true};
    QString m_error;
    bool m_saving = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The write body's name parts from the "Ad Soyad" text: the first word, and the rest joined by
// one space; null for an empty part.
std::pair<QJsonValue, QJsonValue> splitFullName(const QString &fullName);
// The first enabled channel in the order EMAIL, SMS, WHATSAPP; else the client's existing choice;
// else EMAIL when an e-mail was typed, otherwise SMS.
QString preferredChannelFor(const ChannelSet &channels, const QString &existing, bool hasEmail);

} // namespace norvak::records
