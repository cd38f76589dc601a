// The key under work in a render pass, shared by the pass (panel_link_render.cpp) and the state
// rules of the key functions (panel_link_rules.cpp); with the key flag bits both read.
#pragma once

#include <cstdint>
#include <string>

#include "panels/link/panel_link.h"

namespace panel_link_key_work {

// Key flag bits the pass reads.
constexpr uint64_t kFlagHideWhenNotActive = 1ull << 12;
constexpr uint64_t kFlagInlineEditing = 1ull << 15;
constexpr uint64_t kFlagStyleMask = 0x1Full << 16;
constexpr uint64_t kFlagNoDimWhenDisabled = 1ull << 21;
constexpr uint64_t kFlagDisplayOnly = 1ull << 30;
constexpr uint64_t kFlagSourceOnly = 1ull << 51;
constexpr uint64_t kFlagStretchOverlay = 1ull << 52;
constexpr uint64_t kFlagAttachmentStateIsActive = 1ull << 53;
constexpr uint64_t kFlagOverlayAssignedPicture = 1ull << 54;

inline bool Contains(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

inline void RemoveAll(std::string& text, const std::string& word)
{
    for (size_t at; (at = text.find(word)) != std::string::npos;)
        text.erase(at, word.size());
}

}  // namespace panel_link_key_work

/// One key of a working pass: where its node goes, its record, the change marks and the texts.
struct CSerial_S101_Slave_tqzPanel::SKeyWork
{
    CExpressNode* parent = nullptr;
    CExpressNode* node = nullptr;
    int32_t slot = 0;
    KeyState* state = nullptr;
    CPanel_Button* key = nullptr;       // the key shown (a Mimic key's shown key)
    CPanel_Button* mimicking = nullptr; // the Mimic key, when it shows another one
    CPanel_Scope* scope = nullptr;
    bool functionChanged = false;
    bool fullResend = false;
    bool properties = false;
    bool rect = false;
    bool attachment = false;
    bool picture = false;
    bool label = false;
    bool cls = false;
    bool colours = false;
    std::string classText;
    std::string labelText;
    std::string layoutText;
    std::string lockHolder;
    int32_t layoutId = 0;
    int32_t lockBits = 0;
    CMatrix_Component* pictureComponent = nullptr;
    uint16_t pictureSlot = 0;
    CMatrix_Component* attached = nullptr;
    uint32_t colour[4] = {0, 0, 0, 0};  // normal text, normal background, active text, active background
    bool rendersLabels = false;          // the panel renders labels itself
    // Induce-label keys send the context signal's two texts instead of a label (when it has one).
    bool sendsInducedTexts = false;
    std::string inducedName;
    std::string inducedLabel;
};
