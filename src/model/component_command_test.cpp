/*
 * Tests commands that one component sends to another when a trigger fires: which triggers run
 * them, the texts shown for them, copying and the stored forms. The tests of running, texts and
 * storing share two recording components, an owner used as parent and requester and a target used
 * as object, so a command that runs shows up in the target's call list. The storage tests make
 * bytes either by storing a command or by writing an older layout field by field, then load them
 * into a fresh command and compare. Two smaller groups check the trigger texts and the reference
 * to a component.
 */
#include "model/component_command.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "model/archive_round_trip_test_support.h"
#include "model/model_test_support.h"
#include "model/node.h"

namespace component_command_test {

using namespace archive_test;

/// A component that records the commands run on it.
class Recorder : public CMatrix_Component
{
public:
    using CMatrix_Component::CMatrix_Component;
    // Keeps the call instead of acting on it, so a test can check how often a component was
    // reached and with which arguments.
    void ExecuteCommand(CMatrix_Component* requester, const std::string& command, int32_t extra) override
    {
        calls.emplace_back(requester, command, extra);
    }
    // Differs from the short name so that the text tests can tell which of the two a format uses.
    std::string GetDescription() const override { return "recorder"; }
    std::string GetShortName() const override { return "rec"; }

    // One entry for each call in order of arrival: requester, command text, extra value.
    std::vector<std::tuple<CMatrix_Component*, std::string, int32_t>> calls;
};

// The service is installed as a plain function pointer, which can hold no state, so its answer
// lives in a global.
bool g_PanelTransfer = false;
bool IsPanelTransfer(CMatrix_Component*) { return g_PanelTransfer; }

class ComponentCommand : public model_test::SignalFixture<>
{
protected:
    // The flag outlives a test while the fixture is built anew for each one, so it is reset here
    // and a test that sets it does not affect the next.
    ComponentCommand() : m_Target(Commissioner()), m_Owner(Commissioner()) { g_PanelTransfer = false; }

    Recorder m_Target;
    Recorder m_Owner;
};

TEST_F(ComponentCommand, TriggerTypeZeroTakesAnyType)
{
    struct Case
    {
        int32_t commandType;
        int32_t triggerType;
        bool runs;
    };
    // A command of type 0 runs for triggers 1 and 5 alike; one of type 3 ignores trigger 1 and
    // runs for trigger 3.
    for (const Case& c : {Case{0, 1, true}, Case{0, 5, true}, Case{3, 1, false}, Case{3, 3, true}})
    {
        SCOPED_TRACE(testing::Message() << c.commandType << " / " << c.triggerType);
        // The target is shared by the cases. Without this the second case would find 2 calls
        // instead of 1.
        m_Target.calls.clear();
        CMatrix_ComponentCommand command(&m_Owner, &m_Target);
        command.SetCommandText("Toggle");
        command.SetTriggerType(c.commandType);
        // The null third argument names no override, so the command runs on its own object. The
        // requester and the 7 must arrive there unchanged.
        command.Execute(&m_Owner, c.triggerType, nullptr, 7);
        // An assertion that stops the test, because the check below reads the first entry.
        ASSERT_EQ(m_Target.calls.size(), c.runs ? 1u : 0u);
        if (c.runs)
        {
            EXPECT_EQ(m_Target.calls[0], std::make_tuple(static_cast<CMatrix_Component*>(&m_Owner), std::string("Toggle"), 7));
        }
    }
}

TEST_F(ComponentCommand, OnTriggerMatchesEventAndSourceUnlessTheEventIsMinusOne)
{
    CMatrix_ComponentCommand command(&m_Owner, &m_Target);
    command.SetTriggerEvent(1);
    command.SetTriggerSource(4);
    // The last two arguments are the event and the source. Event 1 fits, but source 5 is not the 4
    // set above, so nothing runs.
    command.OnTrigger(nullptr, 1, nullptr, 1, 5);
    EXPECT_TRUE(m_Target.calls.empty()) << "another source";
    command.OnTrigger(nullptr, 1, nullptr, 0, 4);
    EXPECT_TRUE(m_Target.calls.empty()) << "another event";
    command.OnTrigger(nullptr, 1, nullptr, 1, 4);
    EXPECT_EQ(m_Target.calls.size(), 1u);
    // Event -1 skips both comparisons: the command is set to event 1 and source 4, yet it runs for
    // source 99.
    command.OnTrigger(nullptr, 1, nullptr, -1, 99);
    ASSERT_EQ(m_Target.calls.size(), 2u);
    // The recorded extra value is the event that was passed in.
    EXPECT_EQ(std::get<2>(m_Target.calls[1]), -1);

    // A component passed as third argument receives the command in place of the command's own
    // object, whose count therefore stays at 2.
    Recorder other(Commissioner());
    command.OnTrigger(nullptr, 1, &other, -1, 0);
    EXPECT_EQ(other.calls.size(), 1u) << "the override takes the command";
    EXPECT_EQ(m_Target.calls.size(), 2u);
}

TEST_F(ComponentCommand, TextsWithAndWithoutTheirComponents)
{
    CMatrix_ComponentCommand command(&m_Owner, &m_Target);
    command.SetCommandText("Connect");
    EXPECT_EQ(command.GetTypeName(), "Command");
    // The parent's description, the object's description and the command text, in that order.
    EXPECT_EQ(command.GetDisplayName(), "recorder: recorder - Connect");
    EXPECT_EQ(command.GetShortName(), "rec: Connect");
    std::string text;
    command.FormatForScheduler(text, nullptr);
    // The scheduler form puts a tab between the command text and the object's short name.
    EXPECT_EQ(text, "Connect\trec");

    // Without its components the display name still ends in the command text, while the short name
    // and the scheduler text shrink to the removed mark alone.
    command.SetParent(nullptr);
    command.SetObject(nullptr);
    EXPECT_EQ(command.GetDisplayName(), "<Parent Missing>: <Attachment Removed> - Connect");
    EXPECT_EQ(command.GetShortName(), "<Removed>");
    command.FormatForScheduler(text, nullptr);
    EXPECT_EQ(text, "<REMOVED>");

    CmSignal* target = MakeSignal("Mon 1");
    CmSignal* source = MakeSignal("Cam 2");
    command.SetObject(target);
    command.FormatForScheduler(text, nullptr);
    EXPECT_EQ(text, "Connect\t\"Mon 1\"");
    // A node is shown by its two signals, the target first and then the source, each in quotes as
    // a single signal is.
    command.SetObject(FindOrCreateNode(m_Root, target, source));
    command.FormatForScheduler(text, nullptr);
    EXPECT_EQ(text, "Connect\t\"Mon 1\" \xC2\xAB \"Cam 2\"");
}

TEST_F(ComponentCommand, CopyTakesEverythingButTheParent)
{
    CMatrix_ComponentCommand command(&m_Owner, &m_Target);
    // The literal is split before the 2 because a hex escape takes every hex digit that follows
    // and would otherwise swallow it.
    command.SetCommandText("Set Label Override\xC2\xB0" "2");
    command.SetTriggerType(3);
    command.SetTriggerEvent(1);
    command.SetTriggerSource(9);
    command.SetAttachmentName("Monitor");
    // The caller owns the copy, hence the unique_ptr.
    std::unique_ptr<CMatrix_ComponentCommand> copy(CMatrix_ComponentCommand::CreateCopy(command));
    EXPECT_EQ(copy->GetCommandText(), command.GetCommandText());
    EXPECT_EQ(copy->GetTriggerType(), 3);
    EXPECT_EQ(copy->GetTriggerEvent(), 1);
    EXPECT_EQ(copy->GetTriggerSource(), 9u);
    EXPECT_EQ(copy->GetAttachmentName(), "Monitor");
    EXPECT_EQ(copy->GetObject(), &m_Target);
    // The copy belongs to no parent until someone sets one.
    EXPECT_EQ(copy->GetParent(), nullptr);
    // The attachment name takes precedence over the object pointer: the object is still the
    // target, but the name cannot be resolved here, so the result is null.
    EXPECT_EQ(copy->ResolveObject(nullptr, 0), nullptr) << "an attachment without a panel service";
}

TEST(TriggerTexts, TypesAndEvents)
{
    EXPECT_EQ(TriggerTypeText(1), "Button");
    EXPECT_EQ(TriggerTypeText(5), "Signal");
    EXPECT_EQ(TriggerTypeText(9), "<unknown>");
    struct Case
    {
        int32_t type;
        int32_t event;
        const char* text;
    };
    // The same event number reads differently by type: event 0 is "False" for type 3 but missing
    // for type 5. Type 9 has no type text, yet its event 1 still reads "True".
    for (const Case& c : {Case{1, 4, "Held > 1000ms"}, Case{1, 500, "DAS Trigger"}, Case{2, 204, "Release"},
                          Case{3, 1, "True"}, Case{3, 0, "False"}, Case{9, 1, "True"}, Case{4, 303, "Timeout"},
                          Case{5, 405, "Source Change not Blind"}, Case{5, 0, "<missing>"}, Case{3, 2, "<missing>"}})
        EXPECT_EQ(TriggerEventText(c.type, c.event), c.text) << c.type << "/" << c.event;
}

// Each number set here differs from the others, so fields swapped between storing and loading
// would show.
TEST_F(ComponentCommand, CurrentFormRoundTripsWithPointers)
{
    CMatrix_ComponentCommand command(&m_Owner, &m_Target);
    command.SetCommandText("Disconnect");
    command.SetTriggerType(1);
    command.SetTriggerEvent(2);
    command.SetTriggerSource(3);
    command.SetAttachmentName("A");
    const ArchiveSetup setup{Commissioner()};
    const std::string bytes = Build([&](CxArchive& ar) { command.Serialize(ar); }, setup);

    CMatrix_ComponentCommand loaded;
    // The default constructor gives the command no commissioner, so it is attached before the load
    // that has to find the parent and the object.
    loaded.AttachCommissioner(Commissioner());
    Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); }, setup);
    EXPECT_EQ(loaded.GetCommandText(), "Disconnect");
    EXPECT_EQ(loaded.GetTriggerType(), 1);
    EXPECT_EQ(loaded.GetTriggerEvent(), 2);
    EXPECT_EQ(loaded.GetTriggerSource(), 3u);
    EXPECT_EQ(loaded.GetAttachmentName(), "A");
    // Comparing addresses shows that the load found the existing components and did not create new
    // ones.
    EXPECT_EQ(loaded.GetParent(), &m_Owner);
    EXPECT_EQ(loaded.GetObject(), &m_Target);
}

// Builds an array of one command in the older layout, which holds neither a parent nor an
// attachment name.
TEST_F(ComponentCommand, SchemaFourDataGetsItsParentFromTheArray)
{
    const std::string bytes = Build([](CxArchive& ar) {
        ar.WriteCount(1);
        ar.WriteClass(CMatrix_ComponentCommand::GetThisClass());
        WriteEmptyBase(ar);
        // After the schema byte and the text come event 1, type 3 and source 6; the event is
        // stored before the type.
        ar << uint8_t{4} << std::string("Toggle") << int32_t{1} << int32_t{3} << uint32_t{6};
        ar.WriteRsn(RSN());  // object (plain pointer form)
    });
    CMatrix_ComponentCommandArray commands(&m_Owner);
    // The owner passed here becomes the parent of the loaded command, as the bytes name none.
    Load(bytes, [&](CxArchive& ar) { commands.Serialize(ar, &m_Owner); });
    ASSERT_EQ(commands.GetSize(), 1);
    CMatrix_ComponentCommand* command = commands.GetAt(0);
    EXPECT_EQ(command->GetCommandText(), "Toggle");
    EXPECT_EQ(command->GetTriggerEvent(), 1);
    EXPECT_EQ(command->GetTriggerType(), 3);
    EXPECT_EQ(command->GetTriggerSource(), 6u);
    EXPECT_EQ(command->GetAttachmentName(), "");
    EXPECT_EQ(command->GetParent(), &m_Owner);
    // Deletes the command that the load created; the pointer taken above is invalid afterwards.
    commands.DeleteAll();
}

TEST_F(ComponentCommand, ConsoleCommandSchemas)
{
    // Writes the part that a console command shares with a plain one. Its stored event is 0, so
    // any other event in a result must come from the console command's own tail.
    const auto head = [](CxArchive& ar) {
        WriteEmptyBase(ar);
        ar << uint8_t{7} << std::string("Press") << int32_t{0} << int32_t{1} << uint32_t{0} << std::string();
        ar.WriteRsn(RSN());    // parent
        ar << uint8_t{0};      // no object
    };
    struct Case
    {
        uint8_t schema;
        std::function<void(CxArchive&)> tail;
        int32_t event;
    };
    // In schema 1 a byte of 5 loads as event 1, and in schema 0 a byte of 0 as event 0. Schema 2
    // takes its int32 as it stands, so 7 stays 7. Schema 3 adds nothing and keeps event 0 from the
    // shared part.
    const Case cases[] = {
        {1, [](CxArchive& ar) { ar << uint8_t{5}; }, 1},
        {0, [](CxArchive& ar) { ar << uint8_t{0}; }, 0},
        {2, [](CxArchive& ar) { ar << int32_t{7}; }, 7},
        {3, [](CxArchive&) {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.schema));
        const std::string bytes = Build([&](CxArchive& ar) {
            head(ar);
            // The console command's own schema byte follows the complete shared part, which has a
            // schema byte of its own.
            ar << c.schema;
            c.tail(ar);
        });
        CMatrix_ConsoleComponentCommand loaded;
        Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); });
        EXPECT_EQ(loaded.GetTriggerEvent(), c.event);
        EXPECT_EQ(loaded.GetCommandText(), "Press");
        EXPECT_EQ(loaded.GetTypeName(), "ConsoleCommand");
    }
}

TEST_F(ComponentCommand, PanelTransferNamesANodeByItsSignals)
{
    // Only the transfer question gets an answer of its own; the other services are passed as null.
    model_test::ScopedInstall<CMatrix_ComponentCommandServices, SetComponentCommandServices> install(
        {&IsPanelTransfer, nullptr, nullptr, nullptr, nullptr, nullptr});
    g_PanelTransfer = true;
    CmSignal* target = MakeSignal("T");
    CmSignal* source = MakeSignal("S");
    CmNode* node = FindOrCreateNode(m_Root, target, source);
    CMatrix_ComponentCommand command(&m_Owner, node);
    command.SetCommandText("Connect");
    const std::string bytes = Build([&](CxArchive& ar) { command.Serialize(ar); });

    // The document returns the preset node for a request and remembers what was asked.
    FormatDocument document(Commissioner(), kCurrentComponentFormat);
    document.nodeAnswer = node;
    CMatrix_ComponentCommand loaded;
    loaded.AttachCommissioner(Commissioner());
    Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); }, ArchiveSetup{nullptr, &document});
    // The bytes name the node by the RSNs of its signals, target first, and the load passes that
    // pair to the document.
    EXPECT_EQ(document.lastNodeRequest, std::make_pair(target->GetRsn(), source->GetRsn()));
    EXPECT_EQ(loaded.GetObject(), node);

    // Without a document the node cannot be found: the object stays empty.
    CMatrix_ComponentCommand orphan;
    Load(bytes, [&](CxArchive& ar) { orphan.Serialize(ar); });
    EXPECT_EQ(orphan.GetObject(), nullptr);

    // Other objects travel by RSN and are found in the open configuration.
    command.SetObject(&m_Target);
    // The transfer flag is still set, so this shows that the pair form is kept for nodes. The
    // document would answer with the node, but the result must be the target.
    const std::string byRsn = Build([&](CxArchive& ar) { command.Serialize(ar); });
    CMatrix_ComponentCommand found;
    found.AttachCommissioner(Commissioner());
    Load(byRsn, [&](CxArchive& ar) { found.Serialize(ar); }, ArchiveSetup{nullptr, &document});
    EXPECT_EQ(found.GetObject(), &m_Target);
}

TEST_F(ComponentCommand, StoredSecondaryFormLooksItsComponentsUp)
{
    CMatrix_ComponentCommand command(&m_Owner, &m_Target);
    command.SetCommandText("Fire");
    command.SetTriggerSource(12);
    const ArchiveSetup setup{Commissioner()};
    // Uses the second pair of store and load paths, which must bring back the same components,
    // text and source as the main form.
    const std::string bytes = Build([&](CxArchive& ar) { command.SerializeStored(ar); }, setup);
    CMatrix_ComponentCommand loaded;
    loaded.AttachCommissioner(Commissioner());
    Load(bytes, [&](CxArchive& ar) { loaded.SerializeStored(ar); }, setup);
    EXPECT_EQ(loaded.GetObject(), &m_Target);
    EXPECT_EQ(loaded.GetParent(), &m_Owner);
    EXPECT_EQ(loaded.GetTriggerSource(), 12u);
    EXPECT_EQ(loaded.GetCommandText(), "Fire");
}

TEST_F(ComponentCommand, BadStoredCommandsAreRefused)
{
    EXPECT_EQ(Refusal(Build([](CxArchive& ar) {
                  WriteEmptyBase(ar);
                  // One above the schema 7 written in the console command test. No fields follow,
                  // so the schema must be refused before anything more is read, or the cause would
                  // be the end of the file.
                  ar << uint8_t{8};
              }),
              [](CxArchive& ar) { CMatrix_ComponentCommand().Serialize(ar); }),
              CArchiveException::badSchema);
    // Announces 1048576 commands and supplies none.
    EXPECT_EQ(Refusal(Build([](CxArchive& ar) { ar.WriteCount(1u << 20); }),
                      [this](CxArchive& ar) { CMatrix_ComponentCommandArray(&m_Owner).Serialize(ar, &m_Owner); }),
              CArchiveException::endOfFile)
        << "a count beyond the bytes present";

    // One command named twice would have two carriers.
    CMatrix_ComponentCommand command;
    // The second write of the same object becomes a back-reference, so loading would give the
    // array the same pointer in both places.
    const std::string twice = Build([&](CxArchive& ar) {
        ar.WriteCount(2);
        ar.WriteObject(&command);
        ar.WriteObject(&command);
    });
    EXPECT_EQ(Refusal(twice,
                      [this](CxArchive& ar) {
                          CMatrix_ComponentCommandArray commands(&m_Owner);
                          try
                          {
                              commands.Serialize(ar, &m_Owner);
                          }
                          catch (...)
                          {
                              // Frees what the load created before it was refused, then passes the
                              // exception on so that its cause can be compared.
                              commands.DeleteAll();
                              throw;
                          }
                      }),
              CArchiveException::badIndex);
}

TEST_F(ComponentCommand, ReferenceCarriesIdentityAndRoundTrips)
{
    platform::Guid id;
    id.data1 = 0x11223344;
    // Set before the reference is made, because the reference is expected to carry this identity.
    m_Root.SetConfigurationId(id);
    CmSignal* signal = MakeSignal("S");
    CMatrix_ComponentReference reference(signal);
    EXPECT_EQ(reference.GetRsn(), signal->GetRsn());
    EXPECT_EQ(reference.GetReferencedClass(), CmSignal::GetThisClass());
    EXPECT_EQ(reference.GetReferencedComponent(), signal);
    EXPECT_EQ(reference.GetConfigurationId().data1, 0x11223344u);
    EXPECT_EQ(reference.GetTypeName(), "Reference");

    const std::string bytes = Build([&](CxArchive& ar) { reference.Serialize(ar); });
    // Has neither a commissioner nor a component, so the values checked below can come only from
    // the bytes.
    CMatrix_ComponentReference loaded;
    Load(bytes, [&](CxArchive& ar) { loaded.Serialize(ar); });
    EXPECT_EQ(loaded.GetRsn(), signal->GetRsn()) << "the second copy of the number survives";
    EXPECT_EQ(loaded.GetConfigurationId().data1, 0x11223344u);
}

}  // namespace
