#pragma once
// The toast area (top right of the window): short notices that close by themselves after a while,
// sticky ones that stay until closed, and ids so that the same notice is never shown twice at once.
#include "common.h"

#include "app/core/timers.h"

#include <deque>
#include <map>

namespace norvak::ui::components {

enum class ToastKind { Info, Success, Warning, Error };

struct Toast {
    QString id;           // optional; a toast whose id is showing is not shown again
    ToastKind kind = ToastKind::Info;
    QString title;
    QString description;
    bool sticky = false;  // stays until the user closes it
    int durationMs = 0;   // 0: the default for its kind
};

class ToastArea {
public:
    ToastArea(std::function<void()> invalidate, core::Timers &timers);

    // Returns the id of the toast shown (an existing one when the id is already showing).
    QString show(Toast toast);
    QString info(const QString &title, const QString &description = {}) { return show({{}, ToastKind::Info, title, description}); }
    QString success(const QString &title, const QString &description = {}) { return show({{}, ToastKind::Success, title, description}); }
    QString error(const QString &title, const QString &description = {}) { return show({{}, ToastKind::Error, title, description}); }
    void dismiss(const QString &id);
    void clear();
    bool isShowing(const QString &id) const;
    int count() const { return static_cast<int>(m_toasts.size()); }

    static constexpr int kDefaultDurationMs = 5000;
    static constexpr int kErrorDurationMs = 8000;
    static constexpr int kMaxVisible = 5;

    Node render();

private:
    struct Entry {
        Toast toast;
        core::TimerHandle timer;
    };
    std::function<void()> m_invalidate;
    core::Timers &m_timers;
    std::deque<Entry> m_toasts;
    quint64 m_next = 1;
};

} // namespace norvak::ui::components
