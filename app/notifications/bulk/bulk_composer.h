#pragma once
// The bulk composer: one notification for up to 50 clients, previewed together and created as one
// independent event per client. After sending, the inputs stay visible but cannot be changed: an
// edit would drop the result (with its approve button) and allow a second send to the same clients.
#include "app/notifications/bulk/bulk_rules.h"
#include "app/notifications/composer/composer_deps.h"
#include "app/ui/node.h"

#include <memory>

namespace norvak::notifications {

class BulkComposer {
public:
    explicit BulkComposer(ComposerDeps deps);
    ~BulkComposer();

    ui::Node render();
    const BulkForm &form() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace norvak::notifications
