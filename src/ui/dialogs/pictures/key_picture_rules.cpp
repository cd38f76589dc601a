/*
 * Turns the dialog's input into calls on an editor model owned by the caller, which must outlive
 * the controller. The edit target is kept only as the model's mode; the typed lines are kept here
 * as well.
 */
#include "ui/dialogs/pictures/key_picture_rules.h"

CEditBitmapController::CEditBitmapController(CLcdPictureEditorModel& editor, int32_t sizeKind,
                                             const LcdPixelBuffer* picture)
    : m_Editor(editor), m_SizeKind(sizeKind)
{
    m_Editor.SetForm(IsLarge());
    m_Editor.LoadFrom(picture);
    m_Editor.SetMode(eeTarget_Image);
    m_Editor.Redraw();
}

void CEditBitmapController::SetEditTarget(int target)
{
    if (target < eeTarget_Image || target > eeTarget_SecondLine)
        return;
    m_Editor.SetMode(target);
    m_Editor.Redraw();
}

void CEditBitmapController::OnLineEdited(int line, const std::string& text)
{
    if (line != 1 && line != 2)
        return;
    m_Lines[line - 1] = text;
    if (line == 1)
        m_Editor.SetTexts(text, std::nullopt);
    else
        m_Editor.SetTexts(std::nullopt, text);
    // Typing also selects the line as the edit target, and SetEditTarget redraws the picture with
    // the new text.
    SetEditTarget(line);
}

void CEditBitmapController::Clear()
{
    m_Editor.Clear();
    m_Editor.Redraw();
}

LcdPixelBuffer CEditBitmapController::GetPixels()
{
    m_Editor.Redraw();
    return m_Editor.GetPixels();
}
