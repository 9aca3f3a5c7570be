#pragma once
// Application events raised by the session (on the event bus).
#include <QString>
#include <optional>

namespace norvak::core {

// The access token was written, renewed, cleared or changed by another instance.
struct SessionChanged {
    static constexpr const char *name = "auth:session-changed";
    std::optional<QString> accessToken;
};

// The token now belongs to another sign-in session than before (both present).
struct SessionScopeChanged {
    static constexpr const char *name = "auth:session-scope-changed";
    std::optional<QString> previousAccessToken;
    std::optional<QString> accessToken;
};

// The session was cleared here, or another instance removed the token.
struct SessionCleared {
    static constexpr const char *name = "auth:session-cleared";
};

} // namespace norvak::core
