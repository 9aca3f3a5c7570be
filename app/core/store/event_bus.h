#pragma once
// The application event bus: typed publish/subscribe between parts that must not know each other
// (the session tells the query cache it was cleared, the office choice tells the shell it changed).
//
// An event is a plain struct with a static `name` ("auth:session-changed"):
//
//     struct SessionCleared { static constexpr const char *name = "auth:session-cleared"; };
//     Subscription s = bus.subscribe<SessionCleared>([](const SessionCleared &) { ... });
//     bus.publish(SessionCleared{});
//
// A handler added or removed while an event is being delivered takes effect from the next event;
// a handler removed during delivery is not called any more. Unsubscribing is the handle's job: it
// ends the subscription when it goes out of scope, and outliving the bus is harmless.
#include <QLoggingCategory>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace norvak::core {

Q_DECLARE_LOGGING_CATEGORY(lcEventBus)

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (auto c = std::exchange(m_cancel, {}))
            c();
    }
    bool isActive() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

class EventBus {
public:
    EventBus() : m_state(std::make_shared<State>()) {}
    EventBus(const EventBus &) = delete;
    EventBus &operator=(const EventBus &) = delete;

    template<class Event>
    [[nodiscard]] Subscription subscribe(std::function<void(const Event &)> handler)
    {
        auto entry = std::make_shared<Entry>();
        entry->call = [h = std::move(handler)](const void *event) { h(*static_cast<const Event *>(event)); };
        const std::type_index type(typeid(Event));
        m_state->handlers[type].push_back(entry);
        std::weak_ptr<State> weak = m_state;
        return Subscription([weak, type, entry] {
            entry->active = false;
            if (auto state = weak.lock()) {
                auto &list = state->handlers[type];
                std::erase(list, entry);
            }
        });
    }

    template<class Event>
    void publish(const Event &event)
    {
        const auto it = m_state->handlers.find(std::type_index(typeid(Event)));
        if (it == m_state->handlers.end())
            return;
        const std::vector<std::shared_ptr<Entry>> snapshot = it->second;
        for (const auto &entry : snapshot) {
            if (!entry->active)
                continue;
            try {
                entry->call(&event);
            } catch (const std::exception &error) {
                // One failing listener must not keep the event from the others.
                qCWarning(lcEventBus) << "listener of" << Event::name << "failed:" << error.what();
            }
        }
    }

    template<class Event>
    std::size_t subscriberCount() const
    {
        const auto it = m_state->handlers.find(std::type_index(typeid(Event)));
        return it == m_state->handlers.end() ? 0 : it->second.size();
    }

private:
    struct Entry {
        std::function<void(const void *)> call;
        bool active = true;
    };
    struct State {
        std::map<std::type_index, std::vector<std::shared_ptr<Entry>>> handlers;
    };
    std::shared_ptr<State> m_state;
};

} // namespace norvak::core
