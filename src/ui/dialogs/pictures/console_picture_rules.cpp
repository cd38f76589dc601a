/*
 * Gathers a key's pictures into a start record, keeps the own and the shared picture apart while
 * one editor shows either, and turns the final state into an edit. The visible editor holds the
 * latest pixels of the picture on show, and that picture's copy is brought up to date only at a
 * switch.
 */
#include "ui/dialogs/pictures/console_picture_rules.h"

#include "panels/model/key_function.h"

namespace console_picture_rules {

// Copies the pixels, so the start record does not depend on the picture object.
std::optional<LcdPixelBuffer> PixelsOf(CMatrix_Component* picture)
{
    auto* bitmap = DynamicDowncast<CAsset_ButtonBitmap>(picture);
    const LcdPixelBuffer* pixels = bitmap ? bitmap->GetPixels(false) : nullptr;
    return pixels ? std::optional<LcdPixelBuffer>(*pixels) : std::nullopt;
}

}  // namespace console_picture_rules

SConsolePictureStart ConsolePictureStartOf(CPanel_Button& key, int32_t sizeKind)
{
    SConsolePictureStart start;
    // Anything other than 1 counts as 0, so a size kind of 2 opens as 0.
    start.sizeKind = sizeKind == 1 ? 1 : 0;
    // The editor starts from the key's editable picture: its own one when set, else the one
    // behind it.
    if (key.GetOwnPicture(start.sizeKind))
        start.custom = console_picture_rules::PixelsOf(key.GetEditablePicture(nullptr, start.sizeKind));
    start.defaultAvailable = key.HasDefaultPicture(nullptr, start.sizeKind);
    start.defaultPicture = console_picture_rules::PixelsOf(key.GetDefaultPicture(nullptr, start.sizeKind));
    start.customAllowed = key.GetFunction() != eeKey_Generic;
    return start;
}

CConsoleEditBitmapController::CConsoleEditBitmapController(CLcdPictureEditorModel& visible,
                                                           const SConsolePictureStart& start)
    : CEditBitmapController(visible, start.sizeKind, nullptr),
      m_StartCustomShown(start.custom.has_value()),
      m_CustomShown(start.custom.has_value()),
      m_DefaultAvailable(start.defaultAvailable),
      m_CustomAllowed(start.customAllowed)
{
    for (CLcdPictureEditorModel* copy : {&m_Custom, &m_Default})
        copy->SetForm(IsLarge());
    const LcdPixelBuffer* fallback = start.defaultPicture ? &*start.defaultPicture : nullptr;
    m_Default.LoadFrom(fallback);
    m_Editor.LoadFrom(fallback);
    // Loaded after the default, so the key's own picture is the one left in the editor.
    if (start.custom)
    {
        m_Custom.LoadFrom(&*start.custom);
        m_Editor.LoadFrom(&*start.custom);
    }
    for (CLcdPictureEditorModel* model : {&m_Custom, &m_Default, &m_Editor})
        model->Redraw();
    m_UseDefault = !m_CustomShown;
}

void CConsoleEditBitmapController::OnUseDefault(bool checked)
{
    m_UseDefault = checked;
    if (checked)
    {
        // A repeated call must not swap again, or the default picture in the editor would be saved
        // over the custom copy.
        if (m_CustomShown && m_DefaultAvailable)
        {
            m_CustomShown = false;
            m_Custom.CopyFrom(m_Editor);
            m_Editor.CopyFrom(m_Default);
        }
    }
    else if (!m_CustomShown && m_CustomAllowed)
    {
        m_CustomShown = true;
        // The editor is saved before it is overwritten, so changes to the default picture survive
        // the switch.
        m_Default.CopyFrom(m_Editor);
        m_Editor.CopyFrom(m_Custom);
    }
}

void CConsoleEditBitmapController::OnCopyDefault()
{
    m_Custom.CopyFrom(m_Default);
    // While the custom picture shows, the default copy is up to date, since the last switch saved
    // it.
    if (m_CustomShown)
        m_Editor.CopyFrom(m_Default);
}

SKeyPictureEdit CConsoleEditBitmapController::GetEdit()
{
    SKeyPictureEdit edit;
    edit.size = GetSizeKind() == 1 ? 1 : 0;
    edit.pixels = GetPixels();
    edit.cleared = m_Editor.IsBlank();
    edit.changeShared = m_UseDefault;
    return edit;
}
