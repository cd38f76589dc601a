// CEditBitmapController: the rules of "Edit Image" on one LCD key picture without Qt: the size
// kind, the two text lines with their edit targets, Clear, the pixels after OK. The key's own
// dialog builds on it (console_picture_rules.h).
//
// The controllers work on the editor model they are given (the dialog's pixel editor's model, a
// test's own), so the dialogs only forward clicks and texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "panels/button_bitmap.h"
#include "ui/controls/lcd_picture_editor_model.h"

class CEditBitmapController
{
public:
    /// Edit targets: the picture, the first text line, the second text line.
    enum ETarget
    {
        eeTarget_Image = 0,
        eeTarget_FirstLine = 1,
        eeTarget_SecondLine = 2,
    };

    /// `editor` takes the form of the size kind (1: 64 x 32, any other: 36 x 24), the picture
    /// (none: blank) and the image target.
    CEditBitmapController(CLcdPictureEditorModel& editor, int32_t sizeKind, const LcdPixelBuffer* picture);
    virtual ~CEditBitmapController() = default;

    int32_t GetSizeKind() const { return m_SizeKind; }
    bool IsLarge() const { return m_SizeKind == 1; }
    /// The checked radio: what a drag in the editor changes.
    int GetEditTarget() const { return m_Editor.GetMode(); }
    /// A radio clicked (targets outside 0..2 are refused).
    void SetEditTarget(int target);
    /// Text typed into the edit of line 1 or 2: the editor's line and the line's edit target.
    void OnLineEdited(int line, const std::string& text);
    const std::string& GetLine(int line) const { return m_Lines[line == 2 ? 1 : 0]; }
    /// "Clear": the editor's picture is blank again.
    void Clear();
    /// What the editor shows, as OK takes it (its picture recomputed first).
    LcdPixelBuffer GetPixels();

protected:
    CLcdPictureEditorModel& m_Editor;

private:
    int32_t m_SizeKind;
    std::string m_Lines[2];
};
