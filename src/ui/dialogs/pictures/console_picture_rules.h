// CConsoleEditBitmapController: the rules of a panel key's "Edit Image" without Qt: the choice
// between the key's own picture and the shared one behind it (the panel's default of the
// function, the GPI's, crosspoint's or signal's picture), "Use default image" and "Copy default
// image", and the key's edit record after OK.
//
// Three pictures: the custom copy (the key's own), the default copy (the shared one) and the
// visible editor, which shows one of them; switching saves the editor into the copy it showed.
#pragma once

#include <cstdint>
#include <optional>

#include "panels/button_bitmap.h"
#include "panels/model/panel_button.h"
#include "ui/dialogs/pictures/key_picture_rules.h"

/// How the key's picture dialog opens.
struct SConsolePictureStart
{
    int32_t sizeKind = 0;
    /// The key's own picture (custom-shown is whether there is one).
    std::optional<LcdPixelBuffer> custom;
    /// The picture behind it, when the key can supply one (default-available).
    std::optional<LcdPixelBuffer> defaultPicture;
    bool defaultAvailable = false;
    /// Off for keys without a shared picture to edit (the generic key).
    bool customAllowed = true;
};

/// What OK gives: the key's edit record with the pixels it points to.
struct SKeyPictureEdit
{
    int32_t size = 0;
    LcdPixelBuffer pixels;
    bool cleared = false;
    bool changeShared = false;
    /// The record for CPanel_Button::ApplyPictureEdit (valid while this lives).
    CPanel_Button::SPictureEdit Record() const { return {size, &pixels, cleared, changeShared}; }
};

/// The start of `key`'s dialog for a size class: its own picture and the shared one behind it.
SConsolePictureStart ConsolePictureStartOf(CPanel_Button& key, int32_t sizeKind);

class CConsoleEditBitmapController final : public CEditBitmapController
{
public:
    /// String 148 and 149: the label above the editor.
    static constexpr char kUserDefinedLabel[] = "Image: User defined";
    static constexpr char kDefaultLabel[] = "Image: Default";

    /// Loads the default picture into the default copy and `visible`, then the key's own one
    /// (when there is one) into the custom copy and `visible`.
    CConsoleEditBitmapController(CLcdPictureEditorModel& visible, const SConsolePictureStart& start);

    /// The dialog's start: "Use default image" enabled and checked, then its click handled once.
    bool IsUseDefaultEnabled() const { return m_DefaultAvailable && m_CustomAllowed; }
    bool IsUseDefaultCheckedAtStart() const { return !m_StartCustomShown; }
    /// "Use default image" clicked (or set at the start): which picture the editor shows.
    void OnUseDefault(bool checked);
    /// "Copy default image": the default picture into the custom copy (and the editor when it
    /// shows the custom picture).
    void OnCopyDefault();

    bool IsCustomShown() const { return m_CustomShown; }
    bool IsDefaultAvailable() const { return m_DefaultAvailable; }
    bool IsCustomAllowed() const { return m_CustomAllowed; }
    bool GetUseDefault() const { return m_UseDefault; }
    /// Label 1140 and whether "Copy default image" shows.
    const char* GetImageLabel() const { return m_UseDefault ? kDefaultLabel : kUserDefinedLabel; }
    bool IsCopyDefaultShown() const { return !m_UseDefault; }
    const CLcdPictureEditorModel& GetCustomCopy() const { return m_Custom; }
    const CLcdPictureEditorModel& GetDefaultCopy() const { return m_Default; }

    /// The key's edit for OK: the editor's pixels, cleared when the editor is blank, the shared
    /// picture changed with "Use default image".
    SKeyPictureEdit GetEdit();

private:
    CLcdPictureEditorModel m_Custom;
    CLcdPictureEditorModel m_Default;
    bool m_StartCustomShown = false;
    bool m_CustomShown = false;
    bool m_DefaultAvailable = false;
    bool m_CustomAllowed = true;
    bool m_UseDefault = false;
};
