/*
 * Tests the route from the free request functions to an installed IRequestSink and back. A
 * recording sink notes the calls that arrive and answers the two request queries with values that
 * differ from the defaults, so a forwarded answer can be told from a fallback. The fixture
 * supplies two real signals under one root, and a scope guard puts the earlier sink back after
 * each test, because the installed sink is shared by the whole process.
 */
#include "model/request_seam.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/trace.h"
#include "model/matrix.h"
#include "model/signal.h"

namespace request_seam_test {

// Records what reaches the engine's side; the other operations keep their dropping defaults.
class RecordingSink : public IRequestSink
{
public:
    void QueueConnectRequest(CMatrix_Component* requester, CmSignal* target, CmSignal* source,
                             CxTicket_Connect*) override
    {
        calls.push_back("connect");
        lastRequester = requester;
        lastTarget = target;
        lastSource = source;
    }
    void QueueLockRequest(CMatrix_Component*, CmSignal* signal, int32_t type, bool all, bool, bool) override
    {
        // Type and the all flag are folded into one string, so type 1 with all set is recorded as
        // "lock 1 all".
        calls.push_back("lock " + std::to_string(type) + (all ? " all" : ""));
        lastTarget = signal;
    }
    void PostInformationLine(const std::string& line) override { lines.push_back(line); }
    int32_t GetRequestOperation(const CQueued*) const override { return eeConnectDependent; }
    uint32_t GetRequestFlags(const CQueued*) const override { return 4; }

    std::vector<std::string> calls;
    std::vector<std::string> lines;
    CMatrix_Component* lastRequester = nullptr;
    CmSignal* lastTarget = nullptr;
    CmSignal* lastSource = nullptr;
};

// Declare it after the sink it installs: destruction runs in reverse, so the sink is uninstalled
// before it dies.
class ScopedSink
{
public:
    explicit ScopedSink(IRequestSink* sink) : m_Previous(SetRequestSink(sink)) {}
    ~ScopedSink() { SetRequestSink(m_Previous); }

private:
    IRequestSink* m_Previous;
};

class RequestSeamTest : public ::testing::Test
{
protected:
    // The body runs before the members are destroyed, so both signals go while m_Root and its
    // commissioner still exist.
    ~RequestSeamTest() override
    {
        delete m_Source;
        delete m_Target;
    }

    // Must stay the first member, because the initialisers of both signals take its commissioner.
    CMatrix m_Root;
    CmSignal* m_Target = new CmSignal(&m_Root.GetCommissioner());
    CmSignal* m_Source = new CmSignal(&m_Root.GetCommissioner());
};

TEST_F(RequestSeamTest, CallsReachTheInstalledSinkUnchanged)
{
    RecordingSink sink;
    ScopedSink installed(&sink);
    QueueConnectRequest(m_Source, m_Target, m_Source, nullptr);
    QueueLockRequest(nullptr, m_Target, 1, true, false, false);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"connect", "lock 1 all"}));
    EXPECT_EQ(sink.lastRequester, m_Source);
    EXPECT_EQ(sink.lastTarget, m_Target);
    EXPECT_EQ(sink.lastSource, m_Source);
}

TEST_F(RequestSeamTest, RequestsOnNoSignalNeverReachTheSink)
{
    RecordingSink sink;
    ScopedSink installed(&sink);
    QueueLockRequest(nullptr, nullptr, 1, false, false, false);
    QueueModifyLabelStamped(nullptr, nullptr, 1, "x", 1);
    QueueGpiPulse(1, nullptr, nullptr);
    EXPECT_TRUE(sink.calls.empty());
}

TEST_F(RequestSeamTest, InformationLinesOfTheTraceAndOfLogMessageEndAtTheSink)
{
    RecordingSink sink;
    ScopedSink installed(&sink);
    LogMessage("%s - User changed signal type to Tie-Line", "{Signal: A}");
    // Debug flags are process-wide, so the word is saved and put back. Exactly two lines are
    // expected below, one from LogMessage and one from SetDebugFlag, so restoring the word must
    // post none.
    const uint32_t flags = g_DebugFlags.load();
    SetDebugFlag(3, true);
    SetDebugFlags(flags);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], "{Signal: A} - User changed signal type to Tie-Line");
    EXPECT_NE(sink.lines[1].find("03-Tielines is now ON"), std::string::npos);
}

TEST_F(RequestSeamTest, RequestFactsComeFromTheSinkOnlyForARequest)
{
    RecordingSink sink;
    ScopedSink installed(&sink);
    // Only the address matters: the recording sink ignores its argument, so the pointer is never
    // read through.
    alignas(8) char token = 0;
    const auto* request = reinterpret_cast<const CQueued*>(&token);
    EXPECT_EQ(GetQueuedOperation(request), eeConnectDependent);
    EXPECT_EQ(GetQueuedFlags(request), 4u);
    EXPECT_EQ(GetQueuedOperation(nullptr), eeConnect);
    EXPECT_EQ(GetQueuedFlags(nullptr), 0u);

    // Hides the recording sink until the test ends, so a non-null request now gets the defaults
    // too.
    ScopedSink none(nullptr);
    EXPECT_EQ(GetQueuedOperation(request), eeConnect);
    EXPECT_EQ(GetQueuedFlags(request), 0u);
}

}  // namespace
