// A process that saves its configuration and its state files over and over is killed (SIGKILL)
// at random moments; whatever it leaves on disk must always be readable: the configuration file
// loads, and the VirtualStates file is either absent or read to its end.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/precise_clock.h"
#include "document/document_test_support.h"
#include "document/state_files.h"
#include "engine/ticket_connect.h"
#include "model/model_services.h"
#include "model/model_test_support.h"
#include "model/signal_state.h"
#include "model/virtual_signal_store.h"
#include "core/cx_archive.h"

namespace config_kill_test {

using document_test::OptionsFor;
using document_test::TempFolder;

/// The child: builds a configuration, then saves it and its virtual states until killed.
[[noreturn]] void SaveForever(const std::filesystem::path& dataRoot, const std::filesystem::path& path, int savedFd)
{
    SetDocumentServices(CMatrix_DocumentServices{});
    InstallModelServices();
    CMatrix_Document document(OptionsFor(dataRoot));
    document_test::BuildConfiguration(document, false);
    CMatrix& root = document.GetMatrix();
    CmSignal* target = document_test::SignalNamed(root, "Target 0");
    CmSignal* sources[2] = {document_test::SignalNamed(root, "Source 1"), document_test::SignalNamed(root, "Source 2")};
    for (uint64_t round = 0;; ++round)
    {
        document.SetModifiedFlag(true);
        if (!document.OnSaveDocument(path))
            _exit(2);
        CxTicket_Connect ticket(GetPreciseTime() + round);
        target->GetState()->SetSource(&ticket, sources[round % 2]);
        root.ArmStateSave(eeStateSave_VirtualStates);
        if (document.FlushStateSaves() != 0)
            _exit(3);
        if (round == 0)
        {
            // The first files are on disk: from here on the parent's kill may come.
            const char saved = 1;
            if (::write(savedFd, &saved, 1) != 1)
                _exit(4);
            ::close(savedFd);
        }
    }
}

TEST(ConfigKillTest, FilesLeftByAKilledSaverAreAlwaysReadable)
{
    TempFolder folder;
    const std::filesystem::path dataRoot = folder / "data";
    const std::filesystem::path path = folder / "Killed.zez";
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> delayMs(100, 500);
    // Quiet services for this test only: the tests after it find the process's as they were.
    model_test::ScopedInstall<CMatrix_DocumentServices, &SetDocumentServices> services{CMatrix_DocumentServices{}};
    InstallModelServices();

    for (int kill = 0; kill < 20; ++kill)
    {
        int saved[2];
        ASSERT_EQ(::pipe(saved), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::close(saved[0]);
            SaveForever(dataRoot, path, saved[1]);
        }
        ::close(saved[1]);
        // The kill comes at a random moment after the child's first save, however slow the
        // machine: before it, nothing would be on disk to read.
        pollfd firstSave{saved[0], POLLIN, 0};
        const bool firstSaveDone = ::poll(&firstSave, 1, 60000) == 1;
        ::close(saved[0]);
        if (firstSaveDone)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself: exit " << WEXITSTATUS(status);
        ASSERT_TRUE(firstSaveDone) << "the saver did not finish its first save within 60 s";

        CMatrix_Document document(OptionsFor(dataRoot));
        ASSERT_TRUE(document.OnOpenDocument(path)) << "kill " << kill;
        EXPECT_EQ(document_test::SignalNamed(document.GetMatrix(), "Source 0")->GetComment(), "main camera");
        std::string error;
        // Read every snapshot object to the end of the file.
        const CStateFileStore::ELoad states = document.GetStateFiles().Load(
            eeStateSave_VirtualStates,
            [](CxArchive& ar, uint16_t) {
                const uint64_t count = ar.ReadCount(2);
                for (uint64_t i = 0; i < count; ++i)
                    delete ar.ReadObject(CMatrix_VirtualSignalStore::GetThisClass());
                if (ar.GetBytesLeft() != 0)
                    ar.ThrowArchive(CArchiveException::genericException);
            },
            &error);
        EXPECT_NE(states, CStateFileStore::ELoad::Damaged) << error;
        document.OnCloseDocument();
    }
}

}  // namespace
