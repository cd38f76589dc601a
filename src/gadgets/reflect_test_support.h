#pragma once

// Test-only helper of the reflection hub (included only by tests): the hub's frames recorded as
// their dumps in place of the gadget server's broadcast.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ember/ember_container.h"
#include "ember/ember_io.h"
#include "gadgets/reflect_hub.h"

namespace reflect_test {

/// While it lives, the hub's broadcaster records each frame's dump (from any thread); the
/// broadcaster before comes back at its end. One at a time.
class CFrameRecorder
{
public:
    CFrameRecorder()
    {
        {
            std::lock_guard<std::mutex> hold(Lock());
            Current() = this;
        }
        m_Previous = CReflectHub::SetBroadcaster(&Record);
    }
    ~CFrameRecorder()
    {
        CReflectHub::SetBroadcaster(m_Previous);
        std::lock_guard<std::mutex> hold(Lock());
        Current() = nullptr;
    }
    CFrameRecorder(const CFrameRecorder&) = delete;
    CFrameRecorder& operator=(const CFrameRecorder&) = delete;

    /// The recording broadcaster this object installed.
    static ReflectBroadcaster Broadcaster() { return &Record; }
    /// The dumps recorded since the last Take, in broadcast order.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> hold(Lock());
        return std::exchange(m_Frames, {});
    }
    /// Some frame recorded (and not taken) holds the text.
    bool AnyWith(const std::string& piece) const
    {
        std::lock_guard<std::mutex> hold(Lock());
        for (const std::string& frame : m_Frames)
            if (frame.find(piece) != std::string::npos)
                return true;
        return false;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static CFrameRecorder*& Current()
    {
        static CFrameRecorder* current = nullptr;
        return current;
    }
    static void Record(const CEmber_Frame& frame)
    {
        CEmber_StringBuilder text;
        frame.Dump(text, 0);
        std::lock_guard<std::mutex> hold(Lock());
        if (Current())
            Current()->m_Frames.push_back(text.GetText());
    }

    ReflectBroadcaster m_Previous = nullptr;
    std::vector<std::string> m_Frames;
};

}  // namespace reflect_test
