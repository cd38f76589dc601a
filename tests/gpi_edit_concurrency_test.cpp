// A GPI edited the way the GPI editor edits it (its logic changed under the engine's write lock,
// then an evaluation queued) while a driver keeps changing its input, so that the "GPIs" thread
// of the running program evaluates it at the same time. Run under ThreadSanitizer in CI; here the
// output must end up following its input.
#include <gtest/gtest.h>

#include <thread>

#include "core/precise_clock.h"
#include "core/read_write_lock.h"
#include "document/gpio_state.h"
#include "document/matrix_document.h"
#include "engine/queued_gpis.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "studio_test_support.h"
#include "timing/gpi.h"

namespace gpi_edit_concurrency_test {

CGpi* FindGpi(CMatrix& root, const std::string& name)
{
    for (CMatrix_Component* element : root.GetGpis())
        if (auto* gpi = dynamic_cast<CGpi*>(element); gpi && gpi->GetName() == name)
            return gpi;
    return nullptr;
}

TEST(GpiEditConcurrent, AnEditWhileTheGpisThreadEvaluatesTheGpiLeavesItFollowingItsLogic)
{
    studio_test::StudioRun run;
    ASSERT_TRUE(run.Write(
        [](CMatrix& root) {
            auto* contact = new CGpi(&root.GetCommissioner());
            contact->SetNumberAndDirection(1, CGpi::kInput);
            contact->SetName("Contact");
            root.GetGpis().AddTail(contact);
            auto* tally = new CGpi(&root.GetCommissioner());
            tally->SetNumberAndDirection(2, CGpi::kOutput);
            tally->SetName("Tally");
            tally->SetRowCount(1);
            tally->AddInputItem(contact, 0);
            tally->SetCell(0, 0, 1);
            root.GetGpis().AddTail(tally);
        },
        [](platform::SettingsStore&, CMatrix&) {}));
    ASSERT_TRUE(run.Start()) << run.StatusText();
    CMatrix_Document* document = run.Shell().Document();
    CGpi* tally = FindGpi(run.Root(), "Tally");
    ASSERT_NE(tally, nullptr);

    // The driver's changes of the contact, each evaluated on the "GPIs" thread.
    std::thread driver([] {
        for (int i = 0; i < 300; ++i)
            QueueGpiChange(nullptr, CGpi::kInput, 1, i % 2, "Test", 0);
        QueueGpiChange(nullptr, CGpi::kInput, 1, 1, "Test", 0);
    });
    // Meanwhile the editor's edits: the row's cell flipped and the GPI evaluated again.
    for (int i = 0; i < 300; ++i)
    {
        {
            CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
            tally->SetCell(0, 0, i % 2 ? 2 : 1);
            tally->SetModified(tally);
        }
        QueueGpiEvaluate(GetPreciseTime(), nullptr, tally);
    }
    driver.join();
    {
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        tally->SetCell(0, 0, 1);
    }
    QueueGpiEvaluate(GetPreciseTime(), nullptr, tally);

    // Afterwards the tally follows its contact both ways (a change in the same millisecond as
    // the one before is refused, so each is asked for until the contact shows it).
    const auto level = [document](int32_t table, uint32_t number) {
        const SGpioState* entry = document->LookupGpiState(table, number);
        return entry ? entry->IsSet() : -1;
    };
    for (const int32_t wanted : {1, 0})
    {
        EXPECT_TRUE(studio_test::WaitFor([&] { return level(CGpi::kInput, 1) == wanted; }, std::chrono::seconds(10),
                                         [wanted] { QueueGpiChange(nullptr, CGpi::kInput, 1, wanted, "Test", 0); }))
            << "the contact at " << wanted;
        EXPECT_TRUE(studio_test::WaitFor([&] { return level(CGpi::kOutput, 2) == wanted; })) << "the tally at " << wanted;
    }
    EXPECT_EQ(run.Stop(), kExitClean);
}

}  // namespace gpi_edit_concurrency_test
