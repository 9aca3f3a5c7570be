// Names shared by the idempotent replay and the routes that answer repeats themselves.
#pragma once

#include <QByteArray>

// Set by a handler on its answer: a repeat of this request runs the handler again.
inline const QByteArray kLiveReplayHeader = "x-norvak-live-replay";
// Set on a request the middleware recognised as a repeat of an earlier one with the same key.
inline const QByteArray kReplayHeader = "x-norvak-idempotent-replay";
