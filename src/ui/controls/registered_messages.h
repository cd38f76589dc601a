// The registered window messages of the editor's windows as Qt events: one event type per
// message, registered on first use, carrying the message's two parameters. A window posts one
// to itself or to another window; the receiver's event handler takes it.
#pragma once

#include <QEvent>

#include <cstdint>
#include <optional>

#include "app/user_interface.h"

class QObject;

class CRegisteredMessageEvent final : public QEvent
{
public:
    CRegisteredMessageEvent(EUiMessage message, uint64_t wParam, int64_t lParam);

    EUiMessage Message() const { return m_Message; }
    uint64_t WParam() const { return m_WParam; }
    int64_t LParam() const { return m_LParam; }

    /// The event type of `message` (the same for the program's life).
    static QEvent::Type TypeOf(EUiMessage message);

private:
    EUiMessage m_Message;
    uint64_t m_WParam;
    int64_t m_LParam;
};

/// Posts `message` to `receiver`: it is handled after the current event.
void PostRegisteredMessage(QObject* receiver, EUiMessage message, uint64_t wParam, int64_t lParam);
/// The message's event when `event` is `message`, else null.
const CRegisteredMessageEvent* AsRegisteredMessage(const QEvent* event, EUiMessage message);
