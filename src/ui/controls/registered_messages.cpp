/*
 * Maps each message to its own Qt event type, so that posting wraps the parameters in an event and
 * the receiver recognises it by type alone.
 */
#include "ui/controls/registered_messages.h"

#include <QCoreApplication>

#include <array>
#include <mutex>

CRegisteredMessageEvent::CRegisteredMessageEvent(EUiMessage message, uint64_t wParam, int64_t lParam)
    : QEvent(TypeOf(message)), m_Message(message), m_WParam(wParam), m_LParam(lParam)
{
}

QEvent::Type CRegisteredMessageEvent::TypeOf(EUiMessage message)
{
    static std::array<QEvent::Type, static_cast<size_t>(EUiMessage::Count)> types{};
    static std::once_flag registered;
    // The first call registers the types of all messages at once, and threads that arrive
    // meanwhile wait for it.
    std::call_once(registered, [] {
        for (QEvent::Type& type : types)
            type = static_cast<QEvent::Type>(QEvent::registerEventType());
    });
    const auto index = static_cast<size_t>(message);
    return index < types.size() ? types[index] : QEvent::None;
}

void PostRegisteredMessage(QObject* receiver, EUiMessage message, uint64_t wParam, int64_t lParam)
{
    if (receiver)
        QCoreApplication::postEvent(receiver, new CRegisteredMessageEvent(message, wParam, lParam));
}

const CRegisteredMessageEvent* AsRegisteredMessage(const QEvent* event, EUiMessage message)
{
    if (!event || event->type() != CRegisteredMessageEvent::TypeOf(message))
        return nullptr;
    // The type check above justifies the cast, since Qt hands out each registered number once.
    return static_cast<const CRegisteredMessageEvent*>(event);
}
