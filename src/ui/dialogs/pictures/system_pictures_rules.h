// CSystemPicturesController: the rules of the configuration's system pictures window without Qt:
// the list's rows, the two editors of the selected row, and "Save Changes to Picture?" when the
// row changes or the window closes after an edit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/user_interface.h"
#include "ui/controls/lcd_picture_editor_model.h"

class CMatrix;

/// The system pictures' window without Qt. The configuration root is the document's at the
/// time of each use (a document that loads again has a new root); a created system picture takes
/// the root's commissioner. Saving runs under the engine lock.
class CSystemPicturesController
{
public:
    /// The screen blank icons.
    static constexpr int32_t kScreenBlankIcons = 300;
    static constexpr char kSaveQuestion[] = "Save Changes to Picture?";

    struct SRow
    {
        std::string text;
        int32_t index;
    };
    using Ask = std::function<EMessageAnswer(const SUserMessage&)>;

    /// Both editors in the small form, image mode, nothing selected.
    CSystemPicturesController(std::function<CMatrix*()> root, CLcdPictureEditorModel& upper,
                              CLcdPictureEditorModel& lower, Ask ask, std::function<void()> modified);

    /// The list's rows ("Screen Blank Icons", 300).
    static const std::vector<SRow>& Rows();
    int32_t GetSelected() const { return m_Selected; }
    /// Whether the editors take input (a row is selected).
    bool AreEditorsEnabled() const { return m_Selected >= 0; }
    /// The row selection moved to the row with this index (-1: none): the changes of the row
    /// before are offered for saving, then the editors show the new row's pictures. False when
    /// the selection stays.
    bool OnSelect(int32_t index);
    /// The window closes: the changes are offered for saving.
    void OnClose() { OfferToSave(); }
    /// Asks when a row is selected and an editor changed; true when saved.
    bool OfferToSave();

private:
    void Save();

    std::function<CMatrix*()> m_Root;
    CLcdPictureEditorModel& m_Upper;
    CLcdPictureEditorModel& m_Lower;
    Ask m_Ask;
    std::function<void()> m_Modified;
    int32_t m_Selected = -1;
};
