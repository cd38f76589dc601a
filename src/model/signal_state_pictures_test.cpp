/*
 * Checks which picture a signal's state gives for a key, by comparing it with the signal's own
 * bitmap or by reading back the texts drawn on it. Each test makes signals on a layer of eight
 * targets and eight sources, brings them into a state (plain, tie-line, locked, feeding a target)
 * and renders in size 0 (small) or size 1 (large). The state caches what it has rendered, so a
 * test that changes holds, locks or feeding calls DropKeyBitmaps before it renders the same
 * picture again.
 */
#include "model/signal_state.h"

#include <gtest/gtest.h>

#include "model/model_test_support.h"
#include "model/signal.h"
#include "model/signal_lock.h"
#include "panels/lcd_test_support.h"
#include "panels/model/panel.h"

namespace signal_state_pictures_test {

using lcd_test::RecordingLcdServices;

class SignalStatePicturesTest : public model_test::SignalFixture<>
{
protected:
    SignalStatePicturesTest()
    {
        m_Layer = new CmLayer(Commissioner());
        // Both counts are set before ResizeSlots, and the slots exist before MakeSource gives a
        // signal its index.
        m_Layer->SetTargetCount(8);
        m_Layer->SetSourceCount(8);
        m_Layer->ResizeSlots();
    }
    CmSignal* MakeSource(const std::string& name)
    {
        CmSignal* signal = MakeSignal(name);
        // The counter hands out indices 0, 1, 2 and so on, so two sources of one test do not share
        // a slot.
        EXPECT_TRUE(signal->SetSourceIndex(m_Layer, m_NextSource++));
        return signal;
    }
    static bool Has(const std::vector<std::string>& texts, const std::string& text)
    {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    int32_t m_NextSource = 0;
    RecordingLcdServices m_Lcd;
};

TEST_F(SignalStatePicturesTest, APlainSignalShowsItsOwnPictures)
{
    CmSignal* source = MakeSource("Cam 1");
    CmSignal* target = MakeTarget("Mon 1");
    for (int32_t size : {0, 1})
    {
        EXPECT_EQ(source->GetState()->RenderSourceKeyBitmap(size), source->GetSourceKeyBitmap(size));
        EXPECT_EQ(target->GetState()->RenderTargetKeyBitmap(size), target->GetTargetKeyBitmap(size));
    }
    // Only sizes 0 and 1 have a picture; another size gives null rather than a fallback.
    EXPECT_EQ(source->GetState()->RenderSourceKeyBitmap(2), nullptr);
}

TEST_F(SignalStatePicturesTest, ATieLineShowsWhetherItIsUsed)
{
    CmSignal* line = MakeSource("TL 1");
    line->SetTieLine(true);
    CmSignal* user = MakeTarget("Mon 9");
    const struct
    {
        int32_t size;
        bool used;
        // The free cases stand before the used ones because the loop takes a hold at the first
        // used case and does not give it back.
        const char* source;
    } cases[] = {{1, false, "31/8:Free"}, {0, false, "small 18:FREE"}, {1, true, "31/8:Used"}, {0, true, "small 18:USED"}};
    for (const auto& c : cases)
    {
        if (c.used && line->GetHoldCount() == 0)
        {
            // A target switched through the tie-line holds it.
            Switch(user, line);
            // If switching alone left no hold on the tie-line, the hold is taken directly, so the
            // used cases do not depend on how Switch routes.
            if (line->GetHoldCount() == 0)
                user->TakeSourceHold(true);
            ASSERT_NE(line->GetHoldCount(), 0u);
            // The free pictures of both sizes are cached by now; without dropping them the used
            // cases would read the old text.
            line->GetState()->DropKeyBitmaps();
        }
        CMatrix_Component* picture = line->GetState()->RenderSourceKeyBitmap(c.size);
        ASSERT_NE(picture, nullptr);
        EXPECT_NE(picture, line->GetSourceKeyBitmap(c.size));
        EXPECT_TRUE(Has(RecordingLcdServices::Texts(picture), c.source)) << c.source;
        EXPECT_EQ(line->GetState()->RenderSourceKeyBitmap(c.size), picture) << "cached";
    }
    CmSignal* free = MakeTarget("TL 2");
    free->SetTieLine(true);
    // A tie-line on the target side has its own wording: the small picture reads FREE2 where the
    // source side reads FREE.
    EXPECT_TRUE(Has(RecordingLcdServices::Texts(free->GetState()->RenderTargetKeyBitmap(0)), "small 18:FREE2"));
}

TEST_F(SignalStatePicturesTest, ALockedTargetNamesTheHoldingPanelOnlyForAnExclusiveLock)
{
    CmSignal* target = MakeTarget("Mon 2");
    CPanel panel(Commissioner(), "QW-1548");
    panel.SetName("Desk A");
    // The last argument separates the two locks in this test: with false the picture says only
    // LOCKED, with true the large one names the panel.
    target->Lock(1, &panel, false, false, false);
    EXPECT_TRUE(Has(RecordingLcdServices::Texts(target->GetState()->RenderTargetKeyBitmap(1)), "small 26:LOCKED"));
    // The first lock is released and its picture dropped, so the next rendering shows the second
    // lock alone.
    target->Lock(0, &panel, true, false, false);
    target->GetState()->DropKeyBitmaps();
    target->Lock(1, &panel, false, false, true);
    CMatrix_Component* large = target->GetState()->RenderTargetKeyBitmap(1);
    EXPECT_TRUE(Has(RecordingLcdServices::Texts(large), "small 26:L: Desk A")) << ::testing::PrintToString(
        RecordingLcdServices::Texts(large));
    // The small picture keeps the plain word even under the exclusive lock; the panel name appears
    // only in the large one.
    EXPECT_TRUE(Has(RecordingLcdServices::Texts(target->GetState()->RenderTargetKeyBitmap(0)), "small 18:LOCKED"));
    // The panel is a local object, so the lock that names it is released before it goes out of
    // scope.
    target->Lock(0, &panel, true, false, false);
}

TEST_F(SignalStatePicturesTest, ASourceFeedingNothingSaysSo)
{
    CmSignal* source = MakeSource("Cam 3");
    const auto large = RecordingLcdServices::Texts(source->GetState()->RenderFedTargetKeyBitmap(1, 0));
    EXPECT_TRUE(Has(large, "31/14:No Target"));
    // The small picture splits the message into two texts, "No" and "Target", where the large one
    // has a single line.
    const auto small = RecordingLcdServices::Texts(source->GetState()->RenderFedTargetKeyBitmap(0, 0));
    EXPECT_TRUE(Has(small, "11/1:No"));
    EXPECT_TRUE(Has(small, "18/1:Target"));

    // Feeding a target: its label, and the lock picture with the lock symbol.
    CmSignal* target = MakeTarget("Mon 3");
    Switch(target, source);
    // The "no target" picture was rendered above, so it is dropped before the source is rendered
    // as feeding a target.
    source->GetState()->DropKeyBitmaps();
    const auto fed = RecordingLcdServices::Texts(source->GetState()->RenderFedTargetKeyBitmap(0, 0));
    EXPECT_TRUE(Has(fed, "18/1:" + target->GetLabelText(1, 1))) << ::testing::PrintToString(fed);
    const auto lock = RecordingLcdServices::Texts(target->GetState()->RenderLockKeyBitmap(0, true));
    EXPECT_TRUE(Has(lock, "8/1:\x01"));
}

TEST_F(SignalStatePicturesTest, ANewBasePictureRevisionRedrawsTheOverlay)
{
    CmSignal* line = MakeSource("TL 2");
    line->SetTieLine(true);
    CMatrix_Component* first = line->GetState()->RenderSourceKeyBitmap(0);
    auto* base = dynamic_cast<CAsset_ButtonBitmap*>(line->GetSourceKeyBitmap(0));
    ASSERT_NE(base, nullptr);
    // Only the revision changes and DropKeyBitmaps is not called, so a different picture shows
    // that the cached overlay is tied to the revision of the bitmap beneath it.
    base->SetRevision(base->GetRevision() + 1);
    EXPECT_NE(line->GetState()->RenderSourceKeyBitmap(0), first);
}

}  // namespace signal_state_pictures_test
