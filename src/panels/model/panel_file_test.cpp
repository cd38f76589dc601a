/*
 * Checks that a panel survives a trip through its exported file and its distribution message, and
 * that damaged or foreign input leaves the configuration as it was. PanelFileTest builds one panel
 * with attachments, a crosspoint, a command and script registers. Its tests store that panel, read
 * it back detached, then copy it into the configuration, because the copy is what turns stored
 * records back into live signals. SoftwarePanelTest starts a shell script in place of the
 * companion program and reads back the arguments and open descriptors that the script wrote down.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_test_support.h"
#include "app/application.h"
#include "app/instance_control.h"
#include "core/test_support.h"
#include "model/archive_round_trip_test_support.h"
#include "panels/model/panel.h"
#include "panels/model/page_items.h"
#include "panels/model/panel_classes.h"
#include "panels/model/panel_test_support.h"
#include "platform/file_util.h"
#include "platform/paths.h"
#include "platform/settings_store.h"

namespace {

using panel_test::PanelFixture;
using test_support::TempFolder;

// The panel has two pages and three slots. On page 0, slots 0 and 1 carry one signal each and slot
// 2 a Take key with a command; on page 1, slot 2 carries the crosspoint of m_Target and m_Source.
// The tests address these positions by number, so moving one here breaks their expectations.
class PanelFileTest : public PanelFixture
{
protected:
    PanelFileTest()
    {
        m_Source = MakeSource("Cam 1");
        m_Other = MakeSource("Cam 2");
        m_Target = MakeTarget("Mon 1");
        m_Panel = MakePanel(7, "Studio A", 2, 3);
        m_Panel->GetPage(1)->SetName("Second");
        // The page is handed the item and deletes it with its other items, so the fixture keeps no
        // pointer to it.
        m_Panel->GetPage(1)->AddItem(new CPanelTestItem(Commissioner(), 3, {60, 60, 160, 100}));
        m_Panel->GetItem(0)->AttachComponent(0, m_Source, CPanel_Button::eeAttach_PreferSource);
        m_Panel->GetItem(1)->AttachComponent(0, m_Other, CPanel_Button::eeAttach_PreferSource);
        m_Panel->GetItem(2)->AttachComponent(1, m_Root.FindOrCreateNode(m_Target, m_Source), 0);
        m_Panel->SetScriptRegister(0, m_Source);
        m_Panel->SetScriptRegister(1, MakePanel(20, "Elsewhere"));  // not carried by the file
        CPanel_Button* take = m_Panel->GetItem(2)->GetOrCreateKey(0);
        take->SetFunction(eeKey_Take);
        // The command names the panel that holds it. After an import and a copy it must still lead
        // to m_Panel in the configuration, not to the copy.
        take->CreateCommand(m_Panel, "Escape");
    }
    size_t RegisteredCount() { return m_Root.GetRsnMapCount(); }

    CmSignal* m_Source = nullptr;
    CmSignal* m_Other = nullptr;
    CmSignal* m_Target = nullptr;
    CPanel* m_Panel = nullptr;
    TempFolder m_Folder;
};

TEST_F(PanelFileTest, ExportNameAndFileImportIntoTheSameConfiguration)
{
    // The panel number is padded to four digits and the name follows in parentheses, so number 7
    // gives "0007".
    EXPECT_EQ(m_Panel->GetExportFileName(), "Panel 0007 (Studio A).zqConsole");
    const std::filesystem::path path = m_Folder / m_Panel->GetExportFileName();
    // A result that tests false means success here, the reverse of the import calls, where null
    // means failure.
    ASSERT_FALSE(m_Panel->ExportToFile(path));
    EXPECT_FALSE(std::filesystem::exists(platform::TempPathFor(path)));
    // Counted after the export and before the import, so the comparison further down measures the
    // import alone.
    const size_t registered = RegisteredCount();

    std::string error;
    std::unique_ptr<CPanel> imported(CPanel::ImportFromFile(path, m_Root, &error));
    ASSERT_NE(imported, nullptr) << error;
    EXPECT_TRUE(imported->IsDetached());
    // The stored panel number 7 comes back, but the id stays 0 as long as the panel is detached.
    EXPECT_EQ(imported->GetPanelId(), 0);
    EXPECT_EQ(imported->GetName(), "Studio A");
    EXPECT_EQ(imported->GetPanelNumber(), 7);
    ASSERT_EQ(imported->GetPageCount(), 2);
    EXPECT_EQ(imported->GetPage(1)->GetName(), "Second");
    EXPECT_EQ(imported->GetPage(1)->GetItems().GetSize(), 1);
    ASSERT_EQ(imported->GetItemCount(), 3);
    EXPECT_EQ(imported->GetItem(2)->GetKey(0, false)->GetFunction(), eeKey_Take);
    EXPECT_EQ(imported->GetItem(2)->GetKey(0, false)->GetCommandArray()->GetSize(), 1);
    // The crosspoint comes back as the same node; other components as records.
    EXPECT_EQ(imported->GetItem(2)->GetKey(1, false)->GetAttachedNode(), m_Root.FindNode(m_Target, m_Source));
    EXPECT_TRUE(DynamicDowncast<CMatrix_ComponentReference>(imported->GetItem(0)->GetKey(0, false)->GetAttachment()));
    EXPECT_GT(RegisteredCount(), registered);  // registered once read
    EXPECT_EQ(imported->GetScriptRegister(0), m_Source);
    // Register 1 named the panel "Elsewhere", so it comes back empty although that panel still
    // exists in the configuration.
    EXPECT_EQ(imported->GetScriptRegister(1), nullptr);

    // Inserted (copied) into the configuration, the records resolve.
    CPanel copy(Commissioner(), *imported);
    EXPECT_EQ(copy.GetItem(0)->GetKey(0, false)->GetAttachedSignal(), m_Source);
    EXPECT_EQ(copy.GetItem(1)->GetKey(0, false)->GetAttachedSignal(), m_Other);
    // The command's record resolves to the panel of that identity in the configuration, which is
    // the original and not the copy being checked.
    EXPECT_EQ(copy.GetItem(2)->GetKey(0, false)->GetCommandArray()->GetAt(0)->GetObject(), m_Panel);
}

TEST_F(PanelFileTest, ImportIntoAConfigurationLackingSomeSignals)
{
    // The bytes must be built while all three signals exist; otherwise the file would hold no
    // records for the lost ones and the test would show nothing.
    const std::string bytes = m_Panel->BuildPanelFile();
    // The configuration the file goes back into has lost two of the signals.
    for (CmSignal* gone : {m_Other, m_Target})
    {
        // Each signal leaves the list before it is deleted, so the list holds no pointer to a
        // destroyed object when the import searches it.
        m_Root.GetSignals().RemoveAt(m_Root.GetSignals().IndexOf(gone));
        delete gone;
    }
    std::unique_ptr<CPanel> imported(CPanel::ImportFromBytes(bytes, m_Root));
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->GetItem(2)->GetKey(1, false)->GetAttachment(), nullptr);  // its target is gone
    CPanel copy(Commissioner(), *imported);
    EXPECT_EQ(copy.GetItem(0)->GetKey(0, false)->GetAttachedSignal(), m_Source);
    EXPECT_EQ(copy.GetItem(1)->GetKey(0, false)->GetAttachment(), nullptr);
    // Losing the signal costs the key its attachment but not its function: the copied key is still
    // a source key, ready for a new signal.
    EXPECT_EQ(copy.GetItem(1)->GetKey(0, false)->GetFunction(), eeKey_Source);
    EXPECT_EQ(copy.GetItemCount(), 3);
    EXPECT_EQ(copy.GetPage(1)->GetItems().GetSize(), 1);
}

TEST_F(PanelFileTest, ABrokenFileRegistersNothing)
{
    const std::string bytes = m_Panel->BuildPanelFile();
    const size_t registered = RegisteredCount();
    // Cuts the file at lengths 0, 7, 14 and so on. The length stays below the full size, so a
    // complete file is not among the cases and each one must fail.
    for (size_t length = 0; length < bytes.size(); length += 7)
    {
        std::string error;
        EXPECT_EQ(CPanel::ImportFromBytes(bytes.substr(0, length), m_Root, &error), nullptr) << length;
        EXPECT_FALSE(error.empty());
        // An assertion and not an expectation: after one leaked registration the later comparisons
        // would all fail for the same reason.
        ASSERT_EQ(RegisteredCount(), registered) << length;
    }
    // The error argument may be left out, and a file that does not exist gives null like a damaged
    // one.
    EXPECT_EQ(CPanel::ImportFromFile(m_Folder / "missing.zqConsole", m_Root), nullptr);
    // A failed import must not leave a half-read panel in the configuration's list either.
    EXPECT_EQ(GetPanels(m_Root).size(), 2u);  // the two the fixture made
}

TEST_F(PanelFileTest, FilesHoldingOtherClassesInFullAreRefused)
{
    // A file written as if signals belonged to the panel: the import creates no signal.
    const std::string bytes = archive_test::Build(
        [&](CxArchive& ar) {
            // The archive is set up by hand to store the listed classes in full. CmSignal is the
            // one that does not belong: the panel's attachments then bring whole signals into the
            // stream where a normal export has records.
            ar.SetMapEveryObject();
            ar.AddOwnedClass(CmSignal::GetThisClass());
            ar.AddOwnedClass(CPanel::GetThisClass());
            ar.AddOwnedClass(CPanel_Item::GetThisClass());
            ar.AddOwnedClass(CPanel_Button::GetThisClass());
            ar.AddOwnedClass(CPanel_Page::GetThisClass());
            ar.AddOwnedClass(CPanelPage_Item::GetThisClass());
            ar.AddOwnedClass(CMatrix_ComponentCommand::GetThisClass());
            // The 16-bit marker 1 comes before the panel, as in a distribution message, so that
            // the refusal is caused by the signal class and not by a bad start.
            ar << uint16_t{1};
            ar.WriteObject(m_Panel);
        },
        {Commissioner(), nullptr, {}});
    const size_t signals = static_cast<size_t>(m_Root.GetSignals().GetSize());
    const size_t registered = RegisteredCount();
    std::string error;
    EXPECT_EQ(CPanel::ImportFromBytes(bytes, m_Root, &error), nullptr);
    // The message must name the refused class, which also proves that the import failed for the
    // intended reason.
    EXPECT_NE(error.find("CmSignal"), std::string::npos) << error;
    EXPECT_EQ(RegisteredCount(), registered);
    EXPECT_EQ(static_cast<size_t>(m_Root.GetSignals().GetSize()), signals);
}

TEST_F(PanelFileTest, DistributionMessageHoldsADetachedCopy)
{
    const std::vector<uint8_t> message = m_Panel->BuildDistributionMessage();
    ASSERT_GT(message.size(), 2u);
    // The two bytes are the 16-bit marker 1 with its low byte first; the panel object follows.
    EXPECT_EQ(message[0], 1);
    EXPECT_EQ(message[1], 0);
    const std::string bytes(message.begin(), message.end());
    EXPECT_NE(bytes.find("CPanel"), std::string::npos);
    // Building the message works on a detached copy, so the panel itself must stay attached.
    EXPECT_FALSE(m_Panel->IsDetached());
    CPanel* received = nullptr;
    archive_test::Load(bytes, [&](CxArchive& ar) {
        ar.SetCommissioner(Commissioner());
        uint16_t marker = 0;
        // The marker has to be consumed first, or the object would be read from the wrong
        // position.
        ar >> marker;
        received = static_cast<CPanel*>(ar.ReadObject(CPanel::GetThisClass()));
    });
    ASSERT_NE(received, nullptr);
    m_Root.GetPanels().AddTail(received);
    EXPECT_TRUE(received->IsDetached());
    EXPECT_EQ(received->GetPanelId(), 0);
    // Read straight from the archive and not yet copied, the attachment is still a record and not
    // the signal.
    EXPECT_TRUE(DynamicDowncast<CMatrix_ComponentReference>(received->GetItem(0)->GetKey(0, false)->GetAttachment()));
}

/// The partner's side: the message read into the configuration it came from gives the panel as
/// a file import does, and a cut message registers nothing.
TEST_F(PanelFileTest, ADistributionMessageReadsBackAndACutOneRegistersNothing)
{
    const std::vector<uint8_t> message = m_Panel->BuildDistributionMessage();
    const std::string bytes(message.begin(), message.end());
    const size_t registered = RegisteredCount();
    // The same check as for a cut file, in steps of 5 bytes; a message that lost its tail must be
    // refused at each of these lengths.
    for (size_t length = 0; length < bytes.size(); length += 5)
    {
        std::string error;
        EXPECT_EQ(CPanel::ReadDistributionMessage(bytes.substr(0, length), m_Root, &error), nullptr) << length;
        EXPECT_FALSE(error.empty()) << length;
        ASSERT_EQ(RegisteredCount(), registered) << length;
    }

    std::string error;
    std::unique_ptr<CPanel> received(CPanel::ReadDistributionMessage(bytes, m_Root, &error));
    ASSERT_NE(received, nullptr) << error;
    EXPECT_TRUE(received->IsDetached());
    EXPECT_EQ(received->GetPanelNumber(), 7);
    EXPECT_EQ(received->GetName(), "Studio A");
    ASSERT_EQ(received->GetPageCount(), 2);
    EXPECT_EQ(received->GetPage(1)->GetName(), "Second");
    EXPECT_EQ(received->GetPage(1)->GetItems().GetSize(), 1);
    ASSERT_EQ(received->GetItemCount(), 3);
    EXPECT_EQ(received->GetItem(2)->GetKey(0, false)->GetFunction(), eeKey_Take);
    EXPECT_EQ(received->GetItem(2)->GetKey(1, false)->GetAttachedNode(), m_Root.FindNode(m_Target, m_Source));
    // The received panel stays detached with its records; the checks on live signals therefore run
    // on a copy made in the configuration.
    CPanel copy(Commissioner(), *received);
    EXPECT_EQ(copy.GetScriptRegister(0), m_Source) << "named by a record, not sent whole";
    EXPECT_EQ(copy.GetScriptRegister(1), nullptr);
    EXPECT_EQ(copy.GetItem(0)->GetKey(0, false)->GetAttachedSignal(), m_Source);
    EXPECT_EQ(copy.GetItem(1)->GetKey(0, false)->GetAttachedSignal(), m_Other);
    EXPECT_EQ(copy.GetItem(2)->GetKey(0, false)->GetCommandArray()->GetAt(0)->GetObject(), m_Panel);
    // The fixture made three signals. A fourth would mean that the message had carried one in
    // full.
    EXPECT_EQ(static_cast<size_t>(m_Root.GetSignals().GetSize()), 3u) << "no signal came with the panel";
}

// --- the companion software panel ----------------------------------------------------------

class SoftwarePanelTest : public PanelFixture
{
protected:
    SoftwarePanelTest()
        : m_Runtime("XDG_RUNTIME_DIR", (m_Folder.Path() / "run").string()), m_Store(m_Folder / "settings")
    {
        // The tests create the companion's lock file in this folder, so it must exist. The member
        // m_Runtime has set the environment variable before this body runs.
        std::filesystem::create_directories(platform::RuntimeDir());
        m_App.SetRegistryKey(CApplication::kRegistryKey);
        m_App.AttachSettingsStore(&m_Store);
        m_Previous = SetApp(&m_App);
        // The stand-in program: its arguments and its open descriptors, a line each run.
        m_Program = m_Folder / "panel.sh";
        m_Output = m_Folder / "runs.txt";
        // The script appends one line per run, with the line breaks of the descriptor listing
        // turned into blanks, so lines can be counted as runs. The temporary stream closes at the
        // end of the statement, which puts the whole script on disk before it is started.
        std::ofstream(m_Program) << "#!/bin/sh\necho \"$@ fds:$(ls /proc/$$/fd | tr '\\n' ' ')\" >> '"
                                 << m_Output.string() << "'\n";
        std::filesystem::permissions(m_Program, std::filesystem::perms::owner_all);
        m_Panel = MakePanel(7, "Soft");
    }
    ~SoftwarePanelTest() override
    {
        // Must happen before the members are destroyed: the global application pointer still
        // refers to m_App, and m_App to m_Store.
        SetApp(m_Previous);
        m_App.AttachSettingsStore(nullptr);
    }

    // Returns void because a fatal gtest assertion can be used only in such a function.
    void SetProgram(const std::string& path)
    {
        ASSERT_TRUE(m_App.WriteProfileString(CApplication::kSettings, "tqzPanel Path", path.c_str()));
    }
    // The program runs on its own, so its output is polled: at most 500 tries 10 ms apart, about 5
    // seconds. On a timeout the lines found so far are returned, and the caller's size check
    // reports the shortfall.
    std::vector<std::string> WaitForRuns(size_t count)
    {
        std::vector<std::string> lines;
        for (int attempt = 0; attempt < 500; ++attempt)
        {
            // The file is read from its start on each try, so lines from the try before must go or
            // they would be counted twice.
            lines.clear();
            std::ifstream in(m_Output);
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            if (lines.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }
    // Returns the argument together with its name, up to the next blank: "/id=" in "x /id=7 fds:"
    // gives "/id=7". At the end of a line the length runs past the text and substr cuts it there;
    // a missing name gives an empty string.
    static std::string Argument(const std::string& line, const std::string& name)
    {
        const size_t at = line.find(name);
        return at == std::string::npos ? std::string() : line.substr(at, line.find(' ', at) - at);
    }

    // Declared first because m_Runtime and m_Store are initialised from its path, and members are
    // initialised in the order of declaration.
    TempFolder m_Folder;
    app_test::ScopedEnv m_Runtime;
    platform::SettingsStore m_Store;
    CApplication m_App;
    CApplication* m_Previous = nullptr;
    std::filesystem::path m_Program;
    std::filesystem::path m_Output;
    CPanel* m_Panel = nullptr;
};

TEST_F(SoftwarePanelTest, StartsOnlyWhileTheCompanionRunsAndKeepsItsKey)
{
    SetProgram(m_Program.string());
    EXPECT_FALSE(m_Panel->StartSoftwarePanel());  // no companion lock file
    CxLockFile companion(platform::RuntimeDir() / kCompanionLockName);
    // The lock is taken once to create the file and then released, which gives the state of a
    // companion that has ended and left its file behind.
    ASSERT_TRUE(companion.TryLock(0));
    companion.Release();
    EXPECT_FALSE(m_Panel->StartSoftwarePanel());  // the file exists, nobody holds it
    ASSERT_TRUE(companion.TryLock(0));

    // A descriptor without close-on-exec must not reach the program.
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    const int stray = ::dup2(opened, 200);  // a number no shell uses; dup2 clears close-on-exec
    ::close(opened);
    ASSERT_EQ(stray, 200);
    EXPECT_TRUE(m_Panel->StartSoftwarePanel());
    EXPECT_TRUE(m_Panel->OpenSoftwarePanel(false));
    ::close(stray);
    // Two calls above started the program, so two lines are expected.
    const std::vector<std::string> runs = WaitForRuns(2);
    ASSERT_EQ(runs.size(), 2u);
    const std::string key = Argument(runs[0], "/key=");
    // "/key=" takes 5 characters and the key itself 38.
    EXPECT_EQ(key.size(), 5u + 38u) << runs[0];
    EXPECT_EQ(Argument(runs[1], "/key="), key);
    EXPECT_EQ(key.substr(5), m_Panel->GetSoftwarePanelKey());
    EXPECT_EQ(Argument(runs[0], "/id="), "/id=7");
    EXPECT_EQ(Argument(runs[0], "/size="), "/size=984,176");
    // The program is told the process id of its starter, which here is the test process.
    EXPECT_EQ(Argument(runs[0], "/parent="), "/parent=" + std::to_string(::getpid()));
    // Skips the four characters of "fds:" to reach the list of numbers.
    const std::string fds = runs[0].substr(runs[0].find("fds:") + 4);
    std::istringstream list(fds);
    for (int fd; list >> fd;)
        EXPECT_NE(fd, stray) << fds;
    // The key is never stored: a new program run gets a new one.
    CPanel other(Commissioner(), "QW-1548");
    EXPECT_NE(other.GetSoftwarePanelKey(), m_Panel->GetSoftwarePanelKey());
}

TEST_F(SoftwarePanelTest, NothingWithoutAPathOrForPanelsNotMarkedAuto)
{
    CxLockFile companion(platform::RuntimeDir() / kCompanionLockName);
    ASSERT_TRUE(companion.TryLock(0));
    // The lock is held at this point, so the missing path is the one reason left for the refusal.
    EXPECT_FALSE(m_Panel->StartSoftwarePanel());  // no "tqzPanel Path"
    SetProgram(m_Program.string());
    // With true, a panel not marked "Auto" counts as success although no program is started; the
    // absent output file confirms it.
    EXPECT_TRUE(m_Panel->OpenSoftwarePanel(true));  // not "Auto": nothing to do
    EXPECT_FALSE(std::filesystem::exists(m_Output));
    SetProgram((m_Folder / "no such program").string());
    EXPECT_FALSE(m_Panel->StartSoftwarePanel());
}

}  // namespace

namespace {

// The two items are not added by a call here, yet the page holds both after the import:
// constructing an item with a page is enough to put it on that page.
TEST_F(PanelFileTest, PageItemsTravelInThePanelFile)
{
    auto* text = new CPanelPageItem_Text(m_Panel->GetPage(0), {10, 10, 200, 34}, eePageItem_Text);
    text->SetText("On Air");
    text->SetAttachment(m_Source);
    auto* image = new CPanelPageItem_Image(m_Panel->GetPage(0), {0, 40, 90, 90}, eePageItem_Image);
    // The line break inside the picture text must come back unchanged.
    image->SetPicture("Logo\nlogo.png");
    const std::filesystem::path path = m_Folder / m_Panel->GetExportFileName();
    ASSERT_FALSE(m_Panel->ExportToFile(path));
    std::string error;
    std::unique_ptr<CPanel> imported(CPanel::ImportFromFile(path, m_Root, &error));
    ASSERT_NE(imported, nullptr) << error;
    const auto& items = imported->GetPage(0)->GetItems();
    // The order on the page is part of what is stored: the text stays at index 0 and the image at
    // index 1.
    ASSERT_EQ(items.GetSize(), 2);
    const auto* loadedText = DynamicDowncast<CPanelPageItem_Text>(items.GetAt(0));
    ASSERT_NE(loadedText, nullptr);
    EXPECT_EQ(loadedText->GetText(), "On Air");
    EXPECT_EQ(loadedText->GetRect(), text->GetRect());
    // The page pointer must name the imported page, not the page the item was written from.
    EXPECT_EQ(loadedText->GetPage(), imported->GetPage(0));
    const auto* loadedImage = DynamicDowncast<CPanelPageItem_Image>(items.GetAt(1));
    ASSERT_NE(loadedImage, nullptr);
    EXPECT_EQ(loadedImage->GetPicture(), "Logo\nlogo.png");
    CPanel copy(Commissioner(), *imported);
    const auto* copiedText = DynamicDowncast<CPanelPageItem_Text>(copy.GetPage(0)->GetItems().GetAt(0));
    ASSERT_NE(copiedText, nullptr);
    EXPECT_EQ(copiedText->GetText(), "On Air");
    // Compared by description, so the check holds whether the copy carries the signal or something
    // that describes it equally.
    EXPECT_EQ(CMatrix_Component::Describe(copiedText->GetAttachment()), CMatrix_Component::Describe(m_Source));
}

}  // namespace
