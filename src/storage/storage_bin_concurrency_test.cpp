// Recalls, status checks and change notifications of one bin at once (run under
// ThreadSanitizer too): no race, no lock-order inversion between the storage section and the
// signals' state locks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/ticket_connect.h"
#include "model/signal_state.h"
#include "storage/storage_bin.h"
#include "storage/storage_test_support.h"
#include "storage/stored_entries.h"

namespace storage_bin_concurrency_test {

class StorageBinConcurrent : public storage_test::StorageFixture
{
protected:
    ~StorageBinConcurrent() override
    {
        m_Root.GetStorages().DeleteAll();
        DeleteAll();
    }
};

TEST_F(StorageBinConcurrent, RecallsStatusChecksAndNotificationsAtOnce)
{
    auto* folder = new CMatrix_Storage(Commissioner());
    folder->RegisterInMatrix();
    CMatrix_StorageBin* bin = folder->GetDefaultBin();
    CmSignal* targets[4];
    CmSignal* sources[2] = {MakeSignal("In 1"), MakeSignal("In 2")};
    for (int i = 0; i < 4; ++i)
    {
        targets[i] = MakeTarget("Out " + std::to_string(i));
        bin->AddStoreEntry(new CMatrix_StoreSignal(Commissioner(), targets[i], sources[0]));
    }
    const uint64_t stamp = m_Clock.Now();

    constexpr int kRounds = 300;
    std::atomic<int> recalls{0};
    std::thread recaller([&] {
        for (int i = 0; i < kRounds; ++i)
        {
            if (bin->RecallEntries(nullptr, kStoreLoadMode))
                ++recalls;
            bin->OnConnectDone(nullptr, nullptr, 0);  // the span ends, the next recall runs
        }
    });
    std::thread checker([&] {
        for (int i = 0; i < kRounds; ++i)
            bin->EvaluateStatus();
    });
    std::thread switcher([&] {
        for (int i = 0; i < kRounds; ++i)
        {
            CxTicket_Connect ticket(stamp + static_cast<uint64_t>(i));
            targets[i % 4]->GetState()->SetSource(&ticket, sources[i % 2]);
        }
    });
    recaller.join();
    checker.join();
    switcher.join();

    EXPECT_GT(recalls.load(), 0);
    EXPECT_EQ(m_Sink.posted.size(), static_cast<size_t>(recalls.load()) * 4);
    // Every target ends on its last source; the status follows once evaluated.
    for (int i = 0; i < 4; ++i)
    {
        CxTicket_Connect ticket(stamp + kRounds + static_cast<uint64_t>(i));
        targets[i]->GetState()->SetSource(&ticket, sources[0]);
    }
    bin->EvaluateStatus();
    EXPECT_TRUE(bin->IsActive());
}

}  // namespace storage_bin_concurrency_test
