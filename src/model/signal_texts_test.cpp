// Texts of a signal: decorated names, labels, label texts, the label stream, key pictures,
// editor texts and the panel export.
#include "model/signal.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "comm/express.h"
#include "core/cx_archive.h"
#include "core/notification_queue.h"
#include "core/precise_clock.h"
#include "engine/ticket_connect.h"
#include "model/family.h"
#include "model/label.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/request_seam.h"

namespace signal_texts_test {

/// Records the stamped label changes a signal queues.
class LabelSink : public IRequestSink
{
public:
    // The defaulted comparison covers the pointers and the stamp as well as the text, so a whole
    // vector of changes can be checked with one EXPECT_EQ.
    struct Change
    {
        CMatrix_Component* requester;
        CmSignal* signal;
        int32_t index;
        std::string text;
        uint64_t stamp;
        bool operator==(const Change&) const = default;
    };

    // The sink is active exactly as long as the object lives: SetRequestSink hands back the sink
    // that was set before, and the destructor puts it in place again. Nested sinks must therefore
    // end in reverse order of creation.
    LabelSink() : m_pPrevious(SetRequestSink(this)) {}
    ~LabelSink() override { SetRequestSink(m_pPrevious); }

    // Only records the request and never applies it, so a test can tell a queued change from one
    // that was really set on the signal.
    void QueueModifyLabelStamped(CMatrix_Component* requester, CmSignal* signal, int32_t index,
                                 const std::string& text, uint64_t stamp) override
    {
        changes.push_back({requester, signal, index, text, stamp});
    }

    std::vector<Change> changes;

private:
    IRequestSink* m_pPrevious;
};

/// Key pictures drawn through the signal services, recorded in the fixture.
struct PictureLog
{
    // Owns the created pictures. The signals get raw pointers to them, and because each picture
    // sits in its own unique_ptr, those pointers stay valid while the vector grows.
    std::vector<std::unique_ptr<CMatrix_Component>> pictures;
    std::vector<std::string> calls;
};
// The service lambdas capture nothing and reach the log through this pointer, so it must be set
// before a service runs.
PictureLog* g_Pictures = nullptr;

// Installs the recording services for one scope. The log is held by address only, so it has to be
// declared before this object and outlive it.
class ScopedPictureServices
{
public:
    explicit ScopedPictureServices(PictureLog& log)
    {
        g_Pictures = &log;
        CmSignalServices services;
        services.createLcdPicture = [](CCommissioner*, int32_t size) -> CMatrix_Component* {
            g_Pictures->pictures.push_back(std::make_unique<CMatrix_Component>());
            g_Pictures->calls.push_back("create " + std::to_string(size));
            return g_Pictures->pictures.back().get();
        };
        // Written as first..end, so rows 9 to 16 appear as "clear 9..16" in the expected call
        // lists.
        services.clearRows = [](CMatrix_Component*, int32_t first, int32_t end) {
            g_Pictures->calls.push_back("clear " + std::to_string(first) + ".." + std::to_string(end));
        };
        // The column, row and height come before the text: column -1, row -1, height 0 and "Virt"
        // give "render -1,-1,0 Virt".
        services.renderText = [](CMatrix_Component*, int32_t column, int32_t row, int32_t height,
                                 const std::string& text) {
            g_Pictures->calls.push_back("render " + std::to_string(column) + "," + std::to_string(row) + "," +
                                        std::to_string(height) + " " + text);
        };
        m_Previous = SetSignalServices(services);
    }
    ~ScopedPictureServices()
    {
        SetSignalServices(m_Previous);
        g_Pictures = nullptr;
    }

private:
    CmSignalServices m_Previous;
};

// The fixture owns the signals by raw pointer, while the root holds the configuration they are
// created with. Each test gets its own fake clock, root and signals.
class SignalTextsTest : public ::testing::Test
{
protected:
    ~SignalTextsTest() override
    {
        // Runs in the destructor body, before the members are destroyed, so the signals go while
        // m_Root and its layers still exist. The order is the reverse of creation.
        for (auto it = m_Signals.rbegin(); it != m_Signals.rend(); ++it)
            delete *it;
    }

    CCommissioner* Commissioner() { return &m_Root.GetCommissioner(); }

    CmSignal* MakeSignal(const std::string& name)
    {
        auto* signal = new CmSignal(Commissioner());
        signal->SetName(name);
        m_Signals.push_back(signal);
        return signal;
    }

    /// Layer `number` of the root (the root deletes it), with four slots each way.
    CmLayer* MakeLayer(const std::string& name, int number)
    {
        // Grows the layer list when needed and never shrinks it, so layers may be made in any
        // order and SetAt below finds its position present.
        if (m_Root.GetLayerCount() <= number)
            m_Root.SetLayerCount(number + 1);
        auto* layer = new CmLayer(Commissioner());
        layer->SetName(name);
        // Both counts are set before ResizeSlots, which works from them. Four slots allow the slot
        // indexes 0 to 3 that the tests use.
        layer->SetTargetCount(4);
        layer->SetSourceCount(4);
        layer->ResizeSlots();
        layer->SetIndex(number);
        m_Root.GetLayers().SetAt(number, layer);
        return layer;
    }

    // Unlike Label, this does not advance the clock, so two calls in a row carry tickets of the
    // same time.
    void Switch(CmSignal* target, CmSignal* source)
    {
        CxTicket_Connect ticket(m_Clock.Now());
        target->GetState()->SetSource(&ticket, source);
    }

    /// SetLabel a moment later than the set before (labels take only newer stamps).
    bool Label(CmSignal* signal, int32_t index, const std::string& text)
    {
        m_Clock.Advance(1);
        return signal->SetLabel(index, text);
    }

    // Position i of the list names the label that overlays label i, and -1 means none: {-1, 5}
    // sends label 1 on to label 5. The list is written directly through the accessor, so the masks
    // have to be rebuilt afterwards.
    static void SetOverlays(CmSignal* signal, const std::vector<int32_t>& overlays)
    {
        signal->GetOverlayIndexes().assign(overlays.begin(), overlays.end());
        signal->RebuildLabelMasks();
    }

    ScopedFakeClock m_Clock;
    CMatrix m_Root;
    std::vector<CmSignal*> m_Signals;
};

// A text payload ends with a zero byte, which is cut off: "Cam 1" is stored in six bytes and comes
// back as five characters. The check for an empty payload keeps end() - 1 from stepping before the
// beginning.
std::string Text(const CExpressElement* element)
{
    const std::vector<uint8_t>& payload = element->GetPayload();
    return payload.empty() ? std::string() : std::string(payload.begin(), payload.end() - 1);
}

// Reads the bytes lowest first and takes absent high bytes as zero, so the payload 34 12 gives
// 0x1234. Bytes after the eighth are ignored, as a larger shift would not fit in 64 bits.
uint64_t Rsn(const CExpressElement* element)
{
    uint64_t value = 0;
    const std::vector<uint8_t>& payload = element->GetPayload();
    for (size_t i = 0; i < payload.size() && i < 8; ++i)
        value |= uint64_t{payload[i]} << (8 * i);
    return value;
}

// Gives null when the element is not a node, which the callers can assert before they look at its
// children.
const CExpressNode* AsNode(const CExpressElement* element) { return dynamic_cast<const CExpressNode*>(element); }

/// The RSN a component node carries (its payload: kind 20, then the number).
uint64_t NodeRsn(const CExpressNode* node)
{
    uint64_t value = 0;
    const std::vector<uint8_t>& payload = node->GetPayload();
    // Two bytes of kind and eight of number make ten. EXPECT is used because the ASSERT macros
    // return without a value and do not compile in a function that returns one.
    EXPECT_EQ(payload.size(), 10u);
    // The number starts at byte 2, so that byte lands in the lowest eight bits and byte 9 in the
    // highest.
    for (size_t i = 2; i < payload.size(); ++i)
        value |= uint64_t{payload[i]} << (8 * (i - 2));
    return value;
}

// --- decorated names ---------------------------------------------------------------------------

TEST_F(SignalTextsTest, DecoratedNameFirstMatchingKindWins)
{
    CMatrix_SignalPool* pool = m_Root.GetOrCreateSignalPool("Pool");
    struct Case
    {
        const char* name;
        std::function<void(CmSignal*)> make;
        const char* decorated;
    };
    // The combined cases fix the precedence: a pool outranks a tie-line, and a tie-line outranks
    // virtual. Concealed and virtual do not compete but nest, which gives "*{n}*".
    const Case cases[] = {
        {"plain", [](CmSignal*) {}, "\"n\""},
        {"pooled", [&](CmSignal* s) { s->SetPool(pool); }, "[n]"},
        {"pooled tie-line", [&](CmSignal* s) { s->SetPool(pool), s->SetTieLine(true); }, "[n]"},
        {"tie-line", [](CmSignal* s) { s->SetTieLine(true); }, "<n>"},
        {"virtual tie-line", [](CmSignal* s) { s->SetTieLine(true), s->SetVirtual(true); }, "<n>"},
        {"pool-handle signal", [](CmSignal* s) { s->SetPoolHandleLink(nullptr, 1); }, "{{n}}"},
        {"concealed and virtual", [](CmSignal* s) { s->SetConcealed(true), s->SetVirtual(true); }, "*{n}*"},
        {"concealed", [](CmSignal* s) { s->SetConcealed(true); }, "*n*"},
        {"virtual", [](CmSignal* s) { s->SetVirtual(true); }, "{n}"},
    };
    for (const Case& c : cases)
    {
        CmSignal* signal = MakeSignal("n");
        c.make(signal);
        EXPECT_EQ(signal->GetDecoratedName(), c.decorated) << c.name;
        EXPECT_EQ(CmSignal::DecoratedNameOf(signal), c.decorated) << c.name;
        // The signals live on until the fixture deletes them, so each is taken out of the shared
        // pool as soon as its case is done.
        signal->SetPool(nullptr);
    }
    // The static form accepts a null signal, which the member function could not be called on.
    EXPECT_EQ(CmSignal::DecoratedNameOf(nullptr), "{null}");
}

// --- labels and label texts ---------------------------------------------------------------------

TEST_F(SignalTextsTest, EmptyPrimaryLabelShowsTheName)
{
    CmSignal* s = MakeSignal("Cam 1");
    // Index 0 stands for the name itself and is not a stored label.
    EXPECT_EQ(s->GetLabel(0, true), "Cam 1");
    EXPECT_EQ(s->GetLabel(1, true), "Cam 1");
    EXPECT_EQ(s->GetLabelText(0, 1), "Cam 1");
    // With the second argument false an empty label stays empty, so a caller can tell a missing
    // label from one that equals the name.
    EXPECT_EQ(s->GetLabelOrName(1, false), "");
    EXPECT_EQ(s->GetLabelOrName(1, true), "Cam 1");
    EXPECT_EQ(s->GetLabel(2, true), "") << "only label 1 falls back";
    EXPECT_EQ(s->GetLabel(99, true), "") << "beyond the labels: a missing label";
    EXPECT_EQ(s->GetLabelObject(-1, true), nullptr);

    ASSERT_TRUE(Label(s, 1, "  Studio   A "));
    EXPECT_EQ(s->GetLabel(1, true), "Studio A") << "trimmed, blanks collapsed";
    // Index 0 gives the name even with the fallback switched off, because it is the name and not a
    // replacement for an empty text.
    EXPECT_EQ(s->GetLabelOrName(0, false), "Cam 1");
}

TEST_F(SignalTextsTest, SetLabelRefusesTheNameAndIndexesOutsideTheColumns)
{
    CmSignal* s = MakeSignal("Cam");
    // SetLabel takes the indexes 1 to 31. Zero would be the name, and 32 is the first index past
    // the label columns.
    EXPECT_FALSE(Label(s, 0, "x"));
    EXPECT_FALSE(Label(s, -1, "x"));
    EXPECT_FALSE(Label(s, 32, "x"));
    EXPECT_EQ(s->GetName(), "Cam");
    // A refused index must not grow the label array either.
    EXPECT_EQ(s->GetLabels().GetSize(), 0);
}

TEST_F(SignalTextsTest, SetLabelChangeSchedulesTheSaveAndNotifies)
{
    CmSignal* s = MakeSignal("Cam");
    // The queue has to exist before the label is set, otherwise the notification has nowhere to
    // arrive.
    auto queue = CNotificationQueue::Create("labels");
    EXPECT_TRUE(Label(s, 2, "Wide"));
    EXPECT_GT(m_Root.GetSaveTimer(CMatrix::eeSaveTimer_Labels).remaining, 0);
    auto entry = queue->Fetch();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetComponent(), s);
    EXPECT_EQ(entry->GetKind(), 3);

    // The same text later: stamp kept, nothing else happens.
    m_Clock.Advance(10);
    // Empties the queue first, so that HasPending below answers for the second set alone.
    while (queue->Fetch()) {}
    EXPECT_FALSE(Label(s, 2, "Wide"));
    EXPECT_FALSE(queue->HasPending());
    // The false result means the text did not change, yet the stamp still moves on to the present
    // time. From then on a set with a stamp between the two times loses, even though the text is
    // the old one.
    EXPECT_EQ(s->GetLabels().GetAt(2)->GetStamp(), m_Clock.Now());
}

TEST_F(SignalTextsTest, StampedLabelsMergeByStampInAConfigurationOnly)
{
    CmSignal* s = MakeSignal("Cam");
    // A stamped set succeeds only when its stamp is strictly greater than the label's own: after
    // 100, both 100 and 50 are refused and 101 is taken.
    EXPECT_TRUE(s->SetLabelStamped(3, "A", 100));
    EXPECT_FALSE(s->SetLabelStamped(3, "B", 100)) << "equal stamp";
    EXPECT_FALSE(s->SetLabelStamped(3, "B", 50)) << "older stamp";
    EXPECT_TRUE(s->SetLabelStamped(3, "B", 101));
    EXPECT_EQ(s->GetLabel(3, false), "B");
    EXPECT_EQ(s->GetNewestLabelTime(), 101u);
    // This differs from SetLabel, which refuses index 0. The stamp 5 is accepted because label 0
    // has none yet, but it is below 101 and leaves the signal's newest label time alone.
    EXPECT_TRUE(s->SetLabelStamped(0, "zero", 5)) << "index 0 is not refused";
    EXPECT_EQ(s->GetNewestLabelTime(), 101u) << "only raised";
    EXPECT_FALSE(s->SetLabelStamped(32, "x", 200));

    // A signal without a configuration refuses the set before it creates a label, so its array
    // stays empty.
    CmSignal loose;  // no configuration
    EXPECT_FALSE(loose.SetLabelStamped(1, "A", 100));
    EXPECT_EQ(loose.GetLabels().GetSize(), 0);
}

// Several writers race to create and set the same labels; the newest stamp wins each label.
TEST_F(SignalTextsTest, ConcurrentStampedSetsKeepTheNewestText)
{
    CmSignal* s = MakeSignal("Cam");
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    // The signal and the thread number are captured by value, since t changes while the threads
    // already run. The constants need no capture because they are constexpr.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([s, t] {
            for (int round = 1; round <= kRounds; ++round)
                for (int32_t index = 1; index <= 3; ++index)
                {
                    // No two sets of a label share a stamp: t lies between 0 and 3, so round 1
                    // gives 4 to 7, round 2 gives 8 to 11, and so on. A thread that falls behind
                    // has its sets refused.
                    const uint64_t stamp = static_cast<uint64_t>(round) * kThreads + t;
                    // The text spells out its stamp, so a label whose text and stamp came from
                    // different sets would show at the end. The read that follows runs against the
                    // other threads' writes.
                    s->SetLabelStamped(index, std::to_string(stamp), stamp);
                    (void)s->GetLabelText(0, index);
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Round 200 of thread 3 gives 200 * 4 + 3 = 803, the highest stamp, so the result does not
    // depend on how the threads interleave.
    const std::string newest = std::to_string(kRounds * kThreads + kThreads - 1);
    for (int32_t index = 1; index <= 3; ++index)
    {
        EXPECT_EQ(s->GetLabel(index, false), newest) << index;
        EXPECT_EQ(s->GetLabels().GetAt(index)->GetStamp(), std::stoull(newest)) << index;
    }
    EXPECT_EQ(s->GetNewestLabelTime(), std::stoull(newest));
}

TEST_F(SignalTextsTest, OverlayChainResolvesToTheLastLabelWithText)
{
    CmSignal* s = MakeSignal("Cam");
    //           label: 0   1  2   3   4   5  6   7
    SetOverlays(s, {-1, 5, -1, -1, -1, 7, -1, -1});
    // The chain runs 1 -> 5 -> 7. With text in all three labels the end of the chain is shown, not
    // label 1's own text.
    Label(s, 1, "own");
    Label(s, 5, "five");
    Label(s, 7, "seven");
    EXPECT_EQ(s->GetLabel(1, true), "seven");
    EXPECT_EQ(s->GetLabel(1, false), "own") << "no resolution";
    // Bit n stands for label n, so the mask 2 is label 1.
    EXPECT_NE(s->GetOverlayCacheValid() & 2u, 0u) << "resolution cached";

    // Emptying the chain from its end shows the search falling back one step at a time: five, then
    // own, then the signal's name.
    Label(s, 7, "");
    EXPECT_EQ(s->GetOverlayCacheValid(), 0u) << "a label change drops the cache";
    EXPECT_EQ(s->GetLabel(1, true), "five");
    Label(s, 5, "");
    EXPECT_EQ(s->GetLabel(1, true), "own");
    Label(s, 1, "");
    EXPECT_EQ(s->GetLabel(1, true), "Cam") << "no text along the chain";

    // A chain back to its start stops there.
    SetOverlays(s, {-1, 5, -1, -1, -1, 1});
    Label(s, 5, "five");
    // Label 1 is empty by now, so the loop between 1 and 5 has one text to find, and both starting
    // points must reach it and end.
    EXPECT_EQ(s->GetLabel(1, true), "five");
    EXPECT_EQ(s->GetLabel(5, true), "five");
    // An overlay index beyond everything reads as a missing label.
    SetOverlays(s, {-1, 1000});
    // Label 1 has no text of its own and its overlay leads nowhere, so the usual fallback to the
    // name applies.
    EXPECT_EQ(s->GetLabel(1, true), "Cam");
}

TEST_F(SignalTextsTest, ReflectedLabelReadsTheLabelItFollows)
{
    CmSignal* s = MakeSignal("Src");
    CmSignal* t = MakeSignal("Tgt");
    Label(t, 4, "target text");
    // Setting an empty text still creates the label object, which the next line needs in order to
    // attach the link.
    Label(s, 4, "");
    s->GetLabels().GetAt(4)->SetLinkedLabel(t->GetLabels().GetAt(4));
    EXPECT_EQ(s->GetLabel(4, true), "") << "without the reflected bit the own label counts";
    // Bit n marks label n as reflected. The link alone has no effect until this bit is set.
    s->SetReflectedLabels(1u << 4);
    EXPECT_EQ(s->GetLabel(4, true), "target text");
    EXPECT_EQ(s->GetLabel(4, false), "") << "no resolution";
    // The reflected bit stays set while the link is removed, so this covers a reflected label that
    // has nothing to follow.
    s->GetLabels().GetAt(4)->SetLinkedLabel(nullptr);
    Label(s, 4, "own");
    EXPECT_EQ(s->GetLabel(4, true), "own") << "no linked label: the own one";
}

TEST_F(SignalTextsTest, AmpersandLabelTakesTheOriginsLabel)
{
    CmSignal* source = MakeSignal("S");
    CmSignal* target = MakeSignal("T");
    // The leading ampersand is replaced by the origin's label text and the rest is kept as a
    // suffix.
    Label(target, 1, "& (via T)");
    EXPECT_EQ(target->GetLabelText(1, 1), " (via T)") << "no origin: the suffix alone";

    Label(source, 1, "Camera");
    // Now that T has the origin S, "&" becomes "Camera" and the text reads "Camera" + " (via T)".
    Switch(target, source);
    EXPECT_EQ(target->GetLabelText(1, 1), "Camera (via T)");
    EXPECT_EQ(target->GetSourceLabel(1, 1, false), "Camera");
}

TEST_F(SignalTextsTest, AmpersandLabelsThatMeetAgainGiveLoop)
{
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    Label(a, 1, "&a");
    Label(b, 1, "&b");
    Switch(a, b);
    Switch(b, a);
    // Both origins must really point at each other, otherwise the text below would end without
    // meeting a signal twice.
    ASSERT_EQ(a->GetOriginSource(false), b);
    ASSERT_EQ(b->GetOriginSource(false), a);
    // A's text asks B for its label, B's text asks A again, and A was already visited, which gives
    // "<Loop>". On the way back B adds its suffix "b" and A adds "a".
    EXPECT_EQ(a->GetLabelText(1, 1), "<Loop>ba");
    // The caller supplies the list of visited signals, and it is what ends a loop of ampersand
    // labels.
    std::vector<const CmSignal*> visited;
    EXPECT_EQ(CmSignal::FormatLabelText(nullptr, 1, 1, visited), "<NULL>");
}

TEST_F(SignalTextsTest, VirtualTargetAndSourceWithoutOriginIsBracketedInTheSourceForm)
{
    CmLayer* layer = MakeLayer("L1", 0);
    CmSignal* v = MakeSignal("V");
    v->SetVirtual(true);
    // Brackets need a signal that is both target and source, so it gets slot 1 of the layer on
    // each side.
    ASSERT_TRUE(v->SetTargetLayer(layer, 1));
    ASSERT_TRUE(v->SetSourceIndex(layer, 1));
    ASSERT_TRUE(v->IsTarget() && v->IsSource());
    Label(v, 1, "Virt");
    EXPECT_TRUE(v->IsBracketed());
    // The first argument picks the form: 0 is the source form, which adds the brackets, and 1 the
    // target form, which leaves them out.
    EXPECT_EQ(v->GetLabelText(0, 1), "[Virt]");
    EXPECT_EQ(v->GetLabelText(1, 1), "Virt");
    EXPECT_EQ(v->GetLabelText(0, 2), "") << "an empty label is never bracketed";

    // Fed by a real source it carries a picture: no brackets.
    CmSignal* source = MakeSignal("S");
    Switch(v, source);
    EXPECT_FALSE(v->IsBracketed());
    EXPECT_EQ(v->GetLabelText(0, 1), "Virt");
    // Fed by a blind source it does not.
    source->SetBlindSource(true);
    // The blind flag was changed on the source, so the target's state must drop what it cached
    // before IsBracketed can see the difference.
    v->GetState()->InvalidateCaches();
    EXPECT_TRUE(v->IsBracketed());

    CmSignal* plain = MakeSignal("P");
    plain->SetTargetLayer(layer, 2);
    plain->SetSourceIndex(layer, 2);
    EXPECT_FALSE(plain->IsBracketed()) << "neither virtual nor concealed";
}

TEST_F(SignalTextsTest, SourceLabelFollowsTheOverrideOrTheOrigin)
{
    CmSignal* source = MakeSignal("S");
    CmSignal* target = MakeSignal("T");
    Label(source, 2, "src two");
    Label(target, 2, "tgt two");
    Label(target, 5, "override five");
    // The last argument decides what happens without an origin: false gives an empty text, true
    // the target's own label of the requested column.
    EXPECT_EQ(target->GetSourceLabel(1, 2, false), "") << "no origin, no fallback";
    EXPECT_EQ(target->GetSourceLabel(1, 2, true), "tgt two");
    Switch(target, source);
    EXPECT_EQ(target->GetSourceLabel(1, 2, false), "src two");
    // The override goes before the origin and replaces the requested column: column 2 is asked
    // for, but the target's own label 5 is returned.
    target->SetLabelOverride(5);
    EXPECT_EQ(target->GetSourceLabel(1, 2, false), "override five");
}

TEST_F(SignalTextsTest, LabelTypeNamesComeFromTheConfiguration)
{
    CmSignal* s = MakeSignal("S");
    // Ten empty names make the columns 0 to 9 known but unnamed, which is different from column
    // 40, which is outside the list.
    m_Root.GetLabelTypeNames().assign(10, std::string());
    m_Root.GetLabelTypeNames()[8] = "UMD";
    EXPECT_EQ(s->GetLabelTypeName(-1), "{none}");
    EXPECT_EQ(s->GetLabelTypeName(8), "UMD");
    // An empty entry falls back to the built-in name where there is one. Column 4 has none and
    // stays empty.
    EXPECT_EQ(s->GetLabelTypeName(1), "Primär") << "built-in name of an unnamed column";
    EXPECT_EQ(s->GetLabelTypeName(4), "");
    EXPECT_EQ(s->GetLabelTypeName(40), "");
    CmSignal loose;
    EXPECT_EQ(loose.GetLabelTypeName(8), "");
}

TEST_F(SignalTextsTest, ToolTipAndValueStrings)
{
    CmSignal* s = MakeSignal("Cam 1");
    Label(s, 1, "Studio");
    std::string title;
    std::string body;
    EXPECT_TRUE(s->GetToolTip(title, body));
    EXPECT_EQ(title, "Signal");
    EXPECT_EQ(body, "Signal:<t><b>Cam 1</b><br>Primary:<t><b>Studio</b><br>");

    m_Root.GetLabelTypeNames().assign(9, std::string());
    m_Root.GetLabelTypeNames()[8] = "Ext";
    std::vector<SValueString> values;
    EXPECT_TRUE(s->GetValueStrings(values));
    // Column 8 is the only named one, so it alone adds a label entry. Its number is 100 + 8, and
    // the text shows the index with two digits.
    const std::vector<SValueString> expected{{1, "Connection"}, {108, "Label - 08 Ext"}};
    EXPECT_EQ(values, expected);
}

TEST_F(SignalTextsTest, InheritanceGroupMembersAreMarkedModified)
{
    CmSignal* alone = MakeSignal("Alone");
    const uint32_t before = alone->GetChangeCount();
    alone->MarkInheritanceGroupModified(alone);
    EXPECT_EQ(alone->GetChangeCount(), before) << "outside a group nothing happens";

    CmSignal* s = MakeSignal("S");
    CmSignal* a = MakeSignal("A");
    CmSignal* b = MakeSignal("B");
    // Feeding a from s and b from a puts the three signals in one inheritance group.
    Switch(a, s);
    Switch(b, a);
    ASSERT_EQ(b->GetState()->GetInheritanceGroup().size(), 3u);
    // The counts are taken after the switching, so that changes made by Switch itself do not count
    // towards the one step expected below.
    const uint32_t counts[] = {s->GetChangeCount(), a->GetChangeCount(), b->GetChangeCount()};
    // Starting at the end of the chain shows that the mark reaches the members upstream too, and
    // each of them exactly once.
    b->MarkInheritanceGroupModified(b);
    EXPECT_EQ(s->GetChangeCount(), counts[0] + 1);
    EXPECT_EQ(a->GetChangeCount(), counts[1] + 1);
    EXPECT_EQ(b->GetChangeCount(), counts[2] + 1);
}

// --- label stream ------------------------------------------------------------------------------

std::string StoreLabels(CmSignal* signal)
{
    CMemFile file;
    CArchive ar(&file, CArchive::store);
    signal->SerializeLabels(ar);
    // Closing the archive writes out what it still buffers, so it has to come before the bytes are
    // read.
    ar.Close();
    return file.GetDataString();
}

// Checks how many bytes the reader leaves as well as loading them, which shows exactly where it
// stopped.
void LoadLabels(CmSignal* signal, const std::string& bytes, size_t expectLeft = 0)
{
    CMemFile file(bytes);
    CArchive ar(&file, CArchive::load);
    signal->SerializeLabels(ar);
    EXPECT_EQ(ar.GetBytesLeft(), expectLeft);
}

// Copies the number's bytes as they lie in memory, so the expected streams are low byte first on a
// little-endian machine.
std::string I32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string U64(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
// Builds the archive's form of a short Unicode string: the mark FF FE FF, one byte with the number
// of characters, then two bytes for each. "Two" becomes FF FE FF 03 54 00 6F 00 77 00. It suits
// short ASCII texts, since the length has one byte and the high bytes are zero.
std::string Utf16(const std::string& ascii)
{
    std::string bytes = "\xFF\xFE\xFF";
    bytes.push_back(static_cast<char>(ascii.size()));
    for (char c : ascii)
        bytes += std::string{c, '\0'};
    return bytes;
}
// One stream record: four bytes of index, eight of stamp, then the text. With "Two" that makes 4 +
// 8 + 10 = 22 bytes.
std::string Record(int32_t index, uint64_t stamp, const std::string& text) { return I32(index) + U64(stamp) + Utf16(text); }

TEST_F(SignalTextsTest, LabelStreamListsStampedLabelsInIndexOrder)
{
    CmSignal* s = MakeSignal("S");
    EXPECT_EQ(StoreLabels(s), "\x01" + I32(-1)) << "nothing stamped: version and end marker";

    // Label 7 is set before label 2 to show that the stream follows the index and not the order of
    // setting. Its stamp needs more than 32 bits, so a cut to four bytes would be noticed.
    s->SetLabelStamped(7, "Seven", 0x0000000200000001ULL);
    s->SetLabelStamped(2, "Two", 5);
    // A gap in the array, here an empty place at index 9, must be skipped without a record.
    s->GetLabels().SetAtGrow(9, nullptr);
    EXPECT_EQ(StoreLabels(s), "\x01" + Record(2, 5, "Two") + Record(7, 0x0000000200000001ULL, "Seven") + I32(-1));
}

TEST_F(SignalTextsTest, LabelStreamQueuesOnlyNewerRecordsAndNeverSetsALabel)
{
    LabelSink sink;
    CmSignal* s = MakeSignal("S");
    s->SetLabelStamped(2, "Two", 100);
    s->SetLabelStamped(3, "Three", 100);

    // Label 3 is queued because 101 is newer than 100, and label 4 because the signal has none,
    // whatever its stamp. Both records for label 2 are dropped, as 100 is equal and 99 older.
    LoadLabels(s, std::string("\x05") + Record(2, 100, "equal") + Record(3, 101, "newer") + Record(4, 1, "missing") +
                      Record(2, 99, "older") + I32(-1));
    // The signal appears both as the requester and as the signal to change, and the queued changes
    // keep the order of the stream.
    const std::vector<LabelSink::Change> expected{{s, s, 3, "newer", 101}, {s, s, 4, "missing", 1}};
    EXPECT_EQ(sink.changes, expected);
    EXPECT_EQ(s->GetLabel(3, false), "Three") << "the queued change applies it later";
    EXPECT_EQ(s->GetLabelObject(4, false), nullptr);
}

TEST_F(SignalTextsTest, LabelStreamReaderStopsAtAnIndexOutsideTheLabels)
{
    LabelSink sink;
    CmSignal* s = MakeSignal("S");
    // Zero ends the reading here, although SetLabelStamped accepts it. The value -7 shows that
    // other negative numbers stop the reader as well as the end marker -1.
    for (int32_t bad : {0, 32, 100000, -7})
    {
        sink.changes.clear();
        const std::string tail = Record(bad, 9, "bad") + Record(1, 9, "after") + I32(-1);
        // The reader takes the four index bytes of the bad record and nothing after them. The tail
        // is 22 + 26 + 4 = 52 bytes long, so 48 must be left, and the valid record "after" is
        // never reached.
        LoadLabels(s, std::string("\x01") + Record(1, 9, "first") + tail, tail.size() - 4);
        ASSERT_EQ(sink.changes.size(), 1u) << bad;
        EXPECT_EQ(sink.changes[0].text, "first") << bad;
    }
    EXPECT_EQ(s->GetLabels().GetSize(), 0);
}

TEST_F(SignalTextsTest, TruncatedLabelStreamIsRefused)
{
    LabelSink sink;
    CmSignal* s = MakeSignal("S");
    const std::string record = Record(1, 9, "text");
    // Dropping two bytes removes exactly the last character, so the length byte promises more text
    // than the stream holds.
    CMemFile file(std::string("\x01") + record.substr(0, record.size() - 2));
    CArchive ar(&file, CArchive::load);
    EXPECT_THROW(s->SerializeLabels(ar), CArchiveException);
    // The record must not be queued with a partial text before the exception leaves the reader.
    EXPECT_TRUE(sink.changes.empty());
}

// --- key pictures -------------------------------------------------------------------------------

TEST_F(SignalTextsTest, KeyPictureIsDrawnOnceFromTheLabel)
{
    PictureLog log;
    ScopedPictureServices services(log);
    CmSignal* s = MakeSignal("Cam");
    // Virtual, and below both target and source, the signal meets the conditions for brackets,
    // which makes the two kinds of key differ.
    s->SetVirtual(true);
    CmLayer* layer = MakeLayer("L1", 0);
    s->SetTargetLayer(layer, 0);
    s->SetSourceIndex(layer, 0);
    Label(s, 1, "Virt");
    // Drops whatever the setup may have drawn, so the list below starts with the first request.
    log.calls.clear();

    CMatrix_Component* source = s->GetSourceKeyBitmap(0);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(s->GetSourceKeyBitmap(0), source) << "cached";
    CMatrix_Component* target = s->GetTargetKeyBitmap(1);
    ASSERT_NE(target, nullptr);
    // Two requests for the source key yield one create and one render, which proves the second
    // came from the cache.
    const std::vector<std::string> drawn{"create 0", "render -1,-1,0 [Virt]", "create 1", "render -1,-1,0 Virt"};
    EXPECT_EQ(log.calls, drawn) << "the source key brackets, the target key never";
    // Key sizes 0 and 1 exist; size 2 gives null and draws nothing.
    EXPECT_EQ(s->GetSourceKeyBitmap(2), nullptr);

    // The same text later changes nothing; a new text drops the pictures.
    EXPECT_FALSE(Label(s, 1, "Virt"));
    EXPECT_EQ(s->GetSourceKeyBitmap(0), source);
    EXPECT_TRUE(Label(s, 1, "New"));
    log.calls.clear();
    // The log still owns the old picture, so its address cannot be reused and a different pointer
    // really means a new picture.
    EXPECT_NE(s->GetSourceKeyBitmap(0), source);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"create 0", "render -1,-1,0 [New]"}));
}

TEST_F(SignalTextsTest, UserPictureWinsExceptOnATieLine)
{
    PictureLog log;
    ScopedPictureServices services(log);
    CMatrix_Component user;
    CmSignal* s = MakeSignal("Cam");
    s->SetUserSourcePicture(0, &user);
    s->SetUserTargetPicture(1, &user);
    EXPECT_EQ(s->GetSourceKeyBitmap(0), &user);
    EXPECT_EQ(s->GetTargetKeyBitmap(1), &user);
    // A user picture is returned as it is, without creating or drawing anything.
    EXPECT_TRUE(log.calls.empty());

    CmSignal* tie = MakeSignal("Tie");
    tie->SetTieLine(true);
    tie->SetUserSourcePicture(0, &user);
    tie->SetUserTargetPicture(1, &user);
    Label(tie, 1, "T1");
    log.calls.clear();
    EXPECT_NE(tie->GetSourceKeyBitmap(0), &user);
    EXPECT_NE(tie->GetTargetKeyBitmap(1), &user);
    // A tie-line's picture is created, then a band of rows is cleared and the label drawn, with
    // different positions for the two sizes. The ordinary key has no clear step.
    const std::vector<std::string> drawn{"create 0", "clear 9..16", "render -1,10,1 T1",
                                         "create 1", "clear 12..22", "render -1,21,8 T1"};
    EXPECT_EQ(log.calls, drawn);

    tie->InvalidateKeyBitmaps();
    log.calls.clear();
    tie->GetSourceKeyBitmap(0);
    EXPECT_EQ(log.calls.size(), 3u) << "drawn again after InvalidateKeyBitmaps";
}

TEST_F(SignalTextsTest, WithoutThePictureServiceNoKeyPictureIsDrawn)
{
    CmSignal* s = MakeSignal("Cam");
    // No services are installed here, so the request has to end in null and not in a call to an
    // unset service.
    EXPECT_EQ(s->GetSourceKeyBitmap(0), nullptr);
    EXPECT_EQ(s->GetTargetKeyBitmap(1), nullptr);
}

// --- panel export --------------------------------------------------------------------------------

TEST_F(SignalTextsTest, ExportWritesTheSignalNodeInItsOrder)
{
    CmLayer* home = MakeLayer("L0", 0);
    CmLayer* other = MakeLayer("L1", 1);
    CmLayer* third = MakeLayer("L2", 2);
    // The tie-line layers belong to the home layer, not to the signal. They come back in the last
    // node of the export, in the order added here.
    home->AddTielineLayer(other);
    home->AddTielineLayer(third);

    auto* family = new CmSignal_Family(Commissioner(), "Cameras");
    m_Root.GetFamilies().Add(family);
    family->SetShort("CAM");
    family->SetTextColor(0xFF00FF00u);
    family->SetBackgroundColor(0xFF112233u);

    CmSignal* source = MakeSignal("Src");
    CmSignal* park = MakeSignal("Park");
    CmSignal* s = MakeSignal("Cam 1");
    s->SetFamily(family);
    // The home layer comes from the target side, while the source side uses another layer. That
    // lets the export's home element and its list of layers be told apart.
    s->SetTargetLayer(home, 1);
    s->SetSourceIndex(other, 3);
    s->SetDisconnectSource(park);
    s->SetInvertTargetSwitching(true);
    Label(s, 3, "three");
    // Index 31 is the last label column, so the export loop is checked up to its end.
    Label(s, 31, "last");
    Switch(s, source);

    CExpress tree;
    s->ExportExpress(&tree);
    ASSERT_EQ(tree.GetChildren().size(), 1u);
    const CExpressNode* node = AsNode(tree.GetChildren()[0].get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetTag(), 0x1026);
    EXPECT_EQ(NodeRsn(node), s->GetRsn().GetValue());

    // Tags and types are compared first and with ASSERT, because the checks below pick the
    // children by fixed position.
    std::vector<std::tuple<uint16_t, uint16_t>> shape;
    for (const auto& child : node->GetChildren())
        shape.emplace_back(child->GetTag(), child->GetType());
    const std::vector<std::tuple<uint16_t, uint16_t>> expected{
        {0x2121, eeExpress_Text},    {0x2124, eeExpress_Rsn},     {0x2127, eeExpress_Rsn},
        {0x2125, eeExpress_Rsn},     {0x2129, eeExpress_Integer}, {0x2128, eeExpress_Integer},
        {0x212D, eeExpress_Rsn},     {0x212C, eeExpress_Node},    {0x4003, eeExpress_Byte},
        {0x4004, eeExpress_Byte},    {0x400C, eeExpress_Byte},    {0x2191, eeExpress_Flag},
        {0x402A, eeExpress_Byte},    {0x402E, eeExpress_Byte},    {0x1036, eeExpress_Rsn},
        {0x214F, eeExpress_Rsn},     {0x4006, eeExpress_Byte},    {0x4007, eeExpress_Byte},
        {0x1027, eeExpress_Node},    {0x1027, eeExpress_Node},    {0x1027, eeExpress_Node},
        {0x1027, eeExpress_Node},    {0x1032, eeExpress_Node},    {0x2155, eeExpress_Node}};
    ASSERT_EQ(shape, expected);

    // The 24 children split into 0 to 17 for the plain elements, 18 to 21 for the labels, 22 for
    // the family and 23 for the tie-line layers.
    const auto& c = node->GetChildren();
    EXPECT_EQ(Text(c[0].get()), "Cam 1");
    // The chain is a single step long, so origin, upstream and source all name the same signal.
    EXPECT_EQ(Rsn(c[1].get()), source->GetRsn().GetValue()) << "origin";
    EXPECT_EQ(Rsn(c[2].get()), source->GetRsn().GetValue()) << "upstream";
    EXPECT_EQ(Rsn(c[3].get()), source->GetRsn().GetValue()) << "source";
    EXPECT_TRUE(c[4]->GetPayload().empty()) << "tally 0";
    EXPECT_EQ(Rsn(c[6].get()), home->GetRsn().GetValue());
    const CExpressNode* layers = AsNode(c[7].get());
    ASSERT_EQ(layers->GetChildren().size(), 1u);
    EXPECT_EQ(layers->GetChildren()[0]->GetTag(), 0x212C);
    EXPECT_EQ(Rsn(layers->GetChildren()[0].get()), other->GetRsn().GetValue());
    EXPECT_EQ(c[13]->GetPayload(), std::vector<uint8_t>{1}) << "no loopback by default";
    // Elements whose value is zero or absent are still written, with an empty payload, so the
    // positions after them do not shift.
    EXPECT_TRUE(c[14]->GetPayload().empty()) << "no pool handle";
    EXPECT_EQ(Rsn(c[15].get()), park->GetRsn().GetValue());
    EXPECT_EQ(c[17]->GetPayload(), std::vector<uint8_t>{1}) << "invert target switching";

    // Labels 1 and 2 always (1 with the name), then the ones with text.
    const std::vector<std::pair<uint32_t, std::string>> labels{{1, "Cam 1"}, {2, ""}, {3, "three"}, {31, "last"}};
    for (size_t i = 0; i < labels.size(); ++i)
    {
        const CExpressNode* label = AsNode(c[18 + i].get());
        const std::vector<uint8_t>& payload = label->GetPayload();
        ASSERT_EQ(payload.size(), 6u);
        // Byte 2 holds the label's index. Looking at one byte is enough because the highest index
        // is 31.
        EXPECT_EQ(payload[2], labels[i].first);
        ASSERT_EQ(label->GetChildren().size(), 1u);
        EXPECT_EQ(label->GetChildren()[0]->GetTag(), 0x2103);
        EXPECT_EQ(Text(label->GetChildren()[0].get()), labels[i].second);
    }

    const CExpressNode* familyNode = AsNode(c[22].get());
    EXPECT_EQ(NodeRsn(familyNode), family->GetRsn().GetValue());
    std::vector<std::tuple<uint16_t, std::vector<uint8_t>>> familyParts;
    for (const auto& part : familyNode->GetChildren())
        familyParts.emplace_back(part->GetTag(), part->GetPayload());
    // Colours are written low byte first, so 0xFF112233 becomes 33 22 11 FF, and the background
    // precedes the text colour.
    const std::vector<std::tuple<uint16_t, std::vector<uint8_t>>> expectedFamily{
        {0x2121, {'C', 'a', 'm', 'e', 'r', 'a', 's', 0}},
        {0x2130, {'C', 'A', 'M', 0}},
        {0x2111, {0x33, 0x22, 0x11, 0xFF}},
        {0x2112, {0x00, 0xFF, 0x00, 0xFF}}};
    EXPECT_EQ(familyParts, expectedFamily);

    const CExpressNode* tielines = AsNode(c[23].get());
    ASSERT_EQ(tielines->GetChildren().size(), 2u);
    EXPECT_EQ(Rsn(tielines->GetChildren()[0].get()), other->GetRsn().GetValue());
    EXPECT_EQ(Rsn(tielines->GetChildren()[1].get()), third->GetRsn().GetValue());
    EXPECT_TRUE(tree.GetReferencedComponents().empty()) << "no pool handle to record";

    // Takes the signal off its layers and out of its family while these still exist, before the
    // fixture starts to delete.
    s->SetSourceIndex(nullptr, 0);
    s->SetTargetLayer(nullptr, -1);
    s->SetFamily(nullptr);
}

TEST_F(SignalTextsTest, ExportOfASignalWithoutFamilyOrHomeLayer)
{
    auto* family = new CmSignal_Family(Commissioner(), "Plain");
    m_Root.GetFamilies().Add(family);
    CmSignal* s = MakeSignal("Lone");
    s->SetFamily(family);  // text colour tag 0: no colours
    CExpress tree;
    s->ExportExpress(&tree);
    const CExpressNode* node = AsNode(tree.GetChildren()[0].get());
    ASSERT_NE(node, nullptr);
    const auto& c = node->GetChildren();
    ASSERT_FALSE(c.empty());
    // The tie-line node would be the last child, so finding the family node there shows that it
    // was left out altogether.
    EXPECT_NE(c.back()->GetTag(), 0x2155) << "no tie-line node without a home layer";
    EXPECT_EQ(c.back()->GetTag(), 0x1032);
    EXPECT_EQ(AsNode(c.back().get())->GetChildren().size(), 2u) << "names without colours";
    for (const auto& child : c)
        EXPECT_NE(child->GetTag(), 0x214F) << "no disconnect source element when none is set";

    s->SetFamily(nullptr);
    CExpress second;
    s->ExportExpress(&second);
    // Even without a family its node is written and stays last, so a reader finds it in either
    // case.
    const CExpressNode* familyNode = AsNode(AsNode(second.GetChildren()[0].get())->GetChildren().back().get());
    EXPECT_EQ(familyNode->GetTag(), 0x1032);
    EXPECT_TRUE(familyNode->GetChildren().empty()) << "a family node of none, empty";
}

// --- labels in the signal's stored form -------------------------------------------------------

TEST_F(SignalTextsTest, StoredSignalKeepsItsStampedLabelsAndRebuildsTheMasks)
{
    CmSignal* s = MakeSignal("Cam");
    s->SetLabelStamped(1, "One", 300);
    s->SetLabelStamped(4, "Four", 700);
    s->SetLabelStamped(6, "", 900);  // a label without text
    // Three entries set bits 0 to 2 of the presence mask, also for the -1 entries, which is where
    // the 0x7 below comes from.
    SetOverlays(s, {-1, 4, -1});

    CMemFile file;
    {
        CxArchive ar(&file, CArchive::store);
        ar << static_cast<const CObject*>(s);
        ar.Close();
    }
    // The archive was closed in the block above, so the file is complete before it is read again
    // from the start.
    file.SeekToBegin();
    CxArchive ar(&file, CArchive::load);
    std::unique_ptr<CmSignal> loaded(ar.ReadObjectAs<CmSignal>());
    ASSERT_NE(loaded, nullptr);
    // The unique_ptr is to delete the loaded signal, so the object is claimed from the archive
    // right after the null check.
    ar.ClaimLastObject();
    // The array reaches up to the highest stored index, 6, which makes seven places, and those
    // without a label hold null.
    ASSERT_EQ(loaded->GetLabels().GetSize(), 7);
    EXPECT_EQ(loaded->GetLabels().GetAt(0), nullptr);
    EXPECT_EQ(loaded->GetLabels().GetAt(4)->GetText(), "Four");
    EXPECT_EQ(loaded->GetLabels().GetAt(4)->GetStamp(), 700u);
    EXPECT_EQ(loaded->GetLabels().GetAt(6)->GetStamp(), 900u);
    // Label 6 has a stamp but no text, so it is missing from this mask (0x12), while its stamp 900
    // still counts as the newest label time.
    EXPECT_EQ(loaded->GetNonEmptyLabels(), (1u << 1) | (1u << 4));
    EXPECT_EQ(loaded->GetNewestLabelTime(), 900u);
    EXPECT_EQ(loaded->GetOverlayIndexesPresent(), 0x7u);
    EXPECT_EQ(loaded->GetLabel(1, true), "Four") << "overlay 1 -> 4";
}

TEST_F(SignalTextsTest, OldestStoredFormSetsItsThreeLabelTexts)
{
    // Schema 3: name, comment, labels 1..3, no loopback, headers, first nodes, the layer word
    // arrays and the small pictures.
    std::string b = std::string("\xFF\xFF") + std::string("\x01\x00", 2) + std::string("\x08\x00", 2) + "CmSignal";
    // The length is passed wherever a literal is short or holds zero bytes, because a string built
    // from a plain literal ends at the first zero.
    b += std::string("\x03", 1) + I32(0) + I32(0) + U64(0);  // component base, no document
    b += std::string("\x03", 1);                              // schema
    // Five strings in a row: the name, an empty comment, then the labels 1 to 3, of which the
    // second is empty.
    b += Utf16("old") + Utf16("") + Utf16("  Main  Cam ") + Utf16("") + Utf16("Third");
    b += std::string("\x01", 1);                                      // no loopback
    b += std::string(4, '\0') + std::string(4, '\0');                 // headers, first nodes
    b += std::string(2, '\0') + std::string(2, '\0');                 // layer word arrays
    b += std::string(4, '\0');                                        // small pictures
    CMemFile file(b);
    CxArchive ar(&file, CArchive::load);
    std::unique_ptr<CmSignal> loaded(ar.ReadObjectAs<CmSignal>());
    ASSERT_NE(loaded, nullptr);
    ar.ClaimLastObject();
    // Nothing may be left over: a field read with the wrong size or order would shift the rest and
    // show up here.
    EXPECT_EQ(ar.GetBytesLeft(), 0u);
    EXPECT_EQ(loaded->GetLabel(1, false), "Main Cam") << "set as the editor sets labels";
    EXPECT_EQ(loaded->GetLabel(2, false), "");
    EXPECT_EQ(loaded->GetLabel(3, false), "Third");
    // The empty second label sets no bit, so the mask is 2 + 8 = 10.
    EXPECT_EQ(loaded->GetNonEmptyLabels(), (1u << 1) | (1u << 3));
}

}  // namespace signal_texts_test
