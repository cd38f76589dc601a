#pragma once

// Test-only helpers of the document tests (included only by *_test.cpp and tests/): a unique
// temporary folder, document options pointing into it, and a configuration with one object of
// every kind the store order holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/user_interface.h"
#include "core/test_support.h"
#include "document/matrix_document.h"
#include "model/component_command.h"
#include "model/family.h"
#include "model/layer.h"
#include "model/matrix.h"
#include "model/meta_object.h"
#include "model/node.h"
#include "model/pseudo_device.h"
#include "model/signal.h"
#include "model/view_information.h"
#include "platform/file_util.h"

namespace document_test {

using test_support::TempFolder;

/// Answers every question with a given button and remembers the texts asked.
class CAnsweringUi final : public IUserInterface
{
public:
    explicit CAnsweringUi(EMessageAnswer answer) : m_Answer(answer) {}
    void Post(std::function<void()> call) override { call(); }
    SUserAnswer Ask(const SUserMessage& message) override
    {
        asked.push_back(message.text);
        return {m_Answer, true};
    }
    void ShowMessage(const SUserMessage&) override {}
    bool IsUserInterfaceThread() const override { return true; }

    std::vector<std::string> asked;

private:
    EMessageAnswer m_Answer;
};

/// Build 815 of version 3.7.
inline constexpr uint32_t kProgramVersionLow = 815;
inline constexpr uint32_t kProgramVersionHigh = (3u << 16) | 7u;

inline CMatrix_Document::SOptions OptionsFor(const std::filesystem::path& dataRoot)
{
    CMatrix_Document::SOptions options;
    options.dataRoot = dataRoot;
    options.productVersionLow = kProgramVersionLow;
    options.productVersionHigh = kProgramVersionHigh;
    options.referenceWaitLimitMs = 2000;
    return options;
}

// Builds stored bytes field by field.
class Bytes
{
public:
    Bytes& U8(uint8_t v) { return Raw(&v, 1); }
    Bytes& U16(uint16_t v) { return Raw(&v, 2); }
    Bytes& I32(int32_t v) { return Raw(&v, 4); }
    Bytes& U32(uint32_t v) { return Raw(&v, 4); }
    Bytes& U64(uint64_t v) { return Raw(&v, 8); }
    Bytes& Count(uint16_t n) { return U16(n); }
    Bytes& Empty() { return Count(0); }
    Bytes& Null() { return U16(0); }
    Bytes& Text(const std::string& text)
    {
        U8(0xFF).U16(0xFFFE).U8(static_cast<uint8_t>(text.size()));
        for (char c : text)
            U16(static_cast<uint16_t>(c));
        return *this;
    }
    Bytes& Append(const std::string& raw) { return Raw(raw.data(), raw.size()); }
    const std::string& Get() const { return m_Data; }

private:
    Bytes& Raw(const void* data, size_t size)
    {
        m_Data.append(static_cast<const char*>(data), size);
        return *this;
    }
    std::string m_Data;
};

/// Equal bytes apart from the root's file time and its two counters (values a load moves).
inline bool SameExceptVolatile(std::string a, std::string b)
{
    constexpr size_t kRoot = 25;
    constexpr size_t kFileTime = kRoot + 2 + 16;  // after the version bytes and the identity
    constexpr size_t kChangeCounter = kFileTime + 8 + 12;
    if (a.size() != b.size())
    {
        ADD_FAILURE() << "sizes " << a.size() << " and " << b.size();
        return false;
    }
    for (std::string* bytes : {&a, &b})
    {
        bytes->replace(kFileTime, 8, 8, '\0');
        bytes->replace(kChangeCounter, 12, 12, '\0');  // and the serial-number counter
    }
    const auto diff = std::mismatch(a.begin(), a.end(), b.begin());
    if (diff.first == a.end())
        return true;
    ADD_FAILURE() << "first difference at offset " << (diff.first - a.begin());
    return false;
}

/// Services without the request queues (the tests run none).
inline CMatrix_DocumentServices QuietServices() { return CMatrix_DocumentServices{}; }

inline std::string ReadAll(const std::filesystem::path& path)
{
    std::string bytes;
    EXPECT_FALSE(platform::ReadFileBytes(path, bytes, size_t{1} << 30)) << path;
    return bytes;
}

/// Fills the document's root: two layers of four targets and four sources, families, eight
/// signals, two nodes in use, a pool, a pool information, a tag group with a tag, a view, a
/// pseudo device in a group, a command on a signal, a meta object, root texts and colours.
/// `withCommand`: also a command on a signal (signals do not delete their commands yet, so a
/// test that makes one deletes it with DeleteSignalCommands).
inline void BuildConfiguration(CMatrix_Document& document, bool withCommand = true)
{
    CMatrix& root = document.GetMatrix();
    CCommissioner* commissioner = &root.GetCommissioner();
    root.SetLayerCount(2);
    CmLayer* layers[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        layers[i] = new CmLayer(commissioner);
        layers[i]->SetName("Layer " + std::to_string(i + 1));
        layers[i]->SetTargetCount(4);
        layers[i]->SetSourceCount(4);
        layers[i]->ResizeSlots();
        root.GetLayers().SetAt(i, layers[i]);
    }
    auto* family = new CmSignal_Family(commissioner, "Cameras");
    family->SetShort("CAM");
    root.GetFamilies().Add(family);

    CmSignal* sources[4] = {};
    CmSignal* targets[4] = {};
    for (int i = 0; i < 4; ++i)
    {
        sources[i] = new CmSignal(commissioner);
        sources[i]->SetName("Source " + std::to_string(i));
        sources[i]->SetSourceIndex(layers[0], i);
        sources[i]->SetSourceIndex(layers[1], 3 - i);
        root.GetSignals().Add(sources[i]);
        targets[i] = new CmSignal(commissioner);
        targets[i]->SetName("Target " + std::to_string(i));
        targets[i]->SetTargetLayer(layers[i % 2], i);
        root.GetSignals().Add(targets[i]);
    }
    sources[0]->SetComment("main camera");
    sources[3]->SetTieLine(true);

    FindOrCreateNode(root, targets[0], sources[1])->SetText("desk 1");
    FindOrCreateNode(root, targets[2], sources[3])->SetAllowed(false);

    root.GetOrCreateSignalPool("Pool A");
    root.FindPoolInformation("Info A", true);
    CMatrix_PoolTagGroup* group = root.GetOrCreateTagGroup("Group A", true);
    root.GetOrCreateTag(group, "Tag 1", true);

    auto* view = new CMatrix_ViewInformation(layers[0], 2, 2);
    view->SetName("Studio view");
    view->SetSource(0, sources[0]);
    view->SetTarget(1, targets[1]);
    root.GetViews().AddTail(view);

    auto* deviceGroup = new CMatrix_PseudoDevice_Group(commissioner);
    deviceGroup->SetName("Devices");
    root.GetPseudoDeviceGroups().Add(deviceGroup);
    auto* device = new CMatrix_PseudoDevice(commissioner);
    device->SetName("VTR 1");
    device->SetGroup(deviceGroup);
    root.GetPseudoDevices().AddTail(device);

    if (withCommand)
    {
        auto* command = new CMatrix_ComponentCommand(sources[0], targets[0]);
        command->SetCommandText("Connect");
        command->SetTriggerEvent(403);
        sources[0]->GetCommands().Add(command);
    }

    auto* meta = new CmAssociated(commissioner, sources[1]);
    meta->AddEntry(targets[3])->SetAlias("Main");

    root.GetLabelTypeNames() = {"Label A", "", "Label C"};
    root.GetTallyTypeNames() = {"Red", "Green"};
    root.GetSlotNames() = {"Slot 1", "Slot 2"};
    root.GetSlotOrder() = {2, 1};
    root.SetKindColors(3, 0xFF112233, 0xFF445566, 0xFF778899);
    root.SetPortHistoryWindows({100, 200, 300, 400});
    root.SetSystemTallyFlags(5);

    document.GetHeader().headerRowHeight = 120;
    document.GetHeader().headerColumnWidth = 80;
    document.GetHeader().labelsOnlyInConfiguration = true;
    document.GetColors() = {0xFF102030, 0x00405060};
}

/// The signal of `root` with that name, or null.
inline CmSignal* SignalNamed(CMatrix& root, const std::string& name)
{
    for (CMatrix_Component* element : root.GetSignals())
        if (auto* signal = static_cast<CmSignal*>(element); signal && signal->GetName() == name)
            return signal;
    return nullptr;
}

/// Signals do not delete the commands they carry (yet): the tests that make commands do.
inline void DeleteSignalCommands(CMatrix& root)
{
    for (CMatrix_Component* element : root.GetSignals())
        if (auto* signal = static_cast<CmSignal*>(element))
        {
            std::vector<CMatrix_Component*> commands;
            for (int i = 0; i < signal->GetCommands().GetSize(); ++i)
                commands.push_back(signal->GetCommands().GetAt(i));
            signal->GetCommands().RemoveAll();
            for (CMatrix_Component* command : commands)
                delete command;
        }
}

}  // namespace document_test
