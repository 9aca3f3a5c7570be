#pragma once
// Mounts a component harness in a TestView: the harness is built with the view it renders into.
#include "app/core/timers.h"
#include "app/ui/testing/test_view.h"

#include <gtest/gtest.h>
#include <memory>

namespace norvak::ui::test {

template<class Harness>
struct Mounted {
    core::ManualTimers timers;
    std::unique_ptr<Harness> harness;
    std::unique_ptr<TestView> view;

    template<class... Args>
    explicit Mounted(Args &&...args)
    {
        view = std::make_unique<TestView>([this] { return harness ? harness->render() : Node(); }, &timers);
        harness = std::make_unique<Harness>(view->view(), timers, std::forward<Args>(args)...);
        view->view().invalidate();
        view->settle();
    }
    ~Mounted()
    {
        harness.reset();
        view.reset();
    }
    Harness &h() { return *harness; }
    TestView &tv() { return *view; }
};

// Raises an event of the given type on the element with this id (focusout, which TestView lacks).
inline void fire(TestView &tv, const QString &id, const QString &type)
{
    const Node &node = tv.get(byId(id));
    for (const auto &[t, handler] : node.handlers()) {
        if (t == type) {
            Event e;
            e.type = type;
            const Handler copy = handler;
            tv.view().runHandler(copy, e);
            tv.settle();
            return;
        }
    }
    ADD_FAILURE() << "no " << type.toStdString() << " handler on #" << id.toStdString();
}

// Sends an input event with the caret where the user left it (TestView::type puts it at the end).
inline void inputWithCaret(TestView &tv, const QString &id, const QString &value, int caret)
{
    const Node &node = tv.get(byId(id));
    for (const auto &[type, handler] : node.handlers()) {
        if (type == QLatin1String("input")) {
            Event e;
            e.type = type;
            e.value = value;
            e.selectionStart = caret;
            const Handler copy = handler;
            tv.view().runHandler(copy, e);
            tv.settle();
            return;
        }
    }
    ADD_FAILURE() << "no input handler on #" << id.toStdString();
}

// The last "select" command sent to the page, as {start, end}; {-1, -1} when none.
inline std::pair<int, int> lastSelection(const TestView &tv)
{
    for (auto it = tv.commands().rbegin(); it != tv.commands().rend(); ++it) {
        if (it->value(QLatin1String("op")).toString() == QLatin1String("select"))
            return {it->value(QLatin1String("start")).toInt(), it->value(QLatin1String("end")).toInt()};
    }
    return {-1, -1};
}

} // namespace norvak::ui::test
