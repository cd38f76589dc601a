#pragma once

// Test-only: what the communication setup's dialog tests share: a user interface that records the
// messages shown, and configuration layers for router binding tests.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/example_studio.h"
#include "app/user_interface.h"
#include "model/layer.h"
#include "model/matrix.h"

namespace comm_dialogs_test {

/// Records the messages the dialogs show; questions take their default.
class CRecordingUi final : public IUserInterface
{
public:
    void Post(std::function<void()> call) override { call(); }
    SUserAnswer Ask(const SUserMessage& message) override
    {
        texts.push_back(message.text);
        return {message.defaultAnswer, false};
    }
    void ShowMessage(const SUserMessage& message) override { texts.push_back(message.text); }
    bool IsUserInterfaceThread() const override { return true; }
    std::vector<std::string> texts;
};

/// Appends a layer of that size to `root` (which owns it from then on).
inline CmLayer* AddLayer(CMatrix& root, const std::string& name, int sources, int targets, bool isVirtual = false)
{
    CmLayer* layer = example_studio::AddLayer(root, name, std::max(sources, targets));
    layer->SetSourceCount(sources);
    layer->SetTargetCount(targets);
    layer->ResizeSlots();
    layer->SetVirtual(isVirtual);
    return layer;
}

}  // namespace comm_dialogs_test
