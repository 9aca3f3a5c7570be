#pragma once
#include <optional>
#include <QtGlobal>

namespace norvak::core {

// The effective active office changed (here or through another instance writing the setting).
struct OrganizationChanged {
    static constexpr const char *name = "tenant:organization-changed";
    std::optional<qint64> organizationId;
};

// The membership check of the signed-in user started or finished.
struct SessionResolutionChanged {
    static constexpr const char *name = "tenant:session-resolution-changed";
    bool resolved = false;
};

} // namespace norvak::core
