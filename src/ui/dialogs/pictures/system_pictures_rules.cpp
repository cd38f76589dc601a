/*
 * Moves pixels between the stored system pictures and two editor models, and decides when an edit
 * is offered for saving. OnSelect and the window's close both go through OfferToSave, which asks
 * and then calls Save; after that OnSelect loads the new row. The editors' modified flags are the
 * shared state behind the question: loading, saving and the answer No clear them. The
 * configuration root is fetched through a callback at each use and may be null.
 */
#include "ui/dialogs/pictures/system_pictures_rules.h"

#include <algorithm>

#include "core/read_write_lock.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "panels/button_bitmap.h"

namespace system_pictures_rules {

/// The editor shows the picture's pixels (none: blank).
void ShowPicture(CLcdPictureEditorModel& editor, CAsset_ButtonBitmap* picture)
{
    editor.Clear();
    editor.LoadFrom(picture ? picture->GetPixels(false) : nullptr);
    editor.Redraw();
    // The flag is cleared last, so that loading a picture does not count as an edit and
    // OfferToSave stays silent.
    editor.ClearModified();
}

/// The editor's picture into `pointer` through the pool; a blank picture leaves it empty.
void StorePicture(CMatrix& root, CCommissioner* commissioner, CLcdPictureEditorModel& editor,
                  CComponentPointer<CAsset_ButtonBitmap>& pointer)
{
    editor.Redraw();
    LcdPixelBuffer pixels = editor.GetPixels();
    pixels.kind = eeLcdPicture_36x24;
    // Only the 36 x 24 area counts, as the picture's own blank test.
    bool blank = true;
    for (int y = 0; y < pixels.Height(); ++y)
        blank = blank && std::none_of(pixels.pixels[y], pixels.pixels[y] + pixels.Width(), [](uint8_t p) { return p; });
    CAsset_LcdButtonBitmap* picture = blank ? nullptr : CAsset_LcdButtonBitmap::Create(commissioner, eeLcdPicture_36x24);
    // A blank editor and a failed Create both end here with an empty pointer.
    if (!picture)
    {
        pointer = nullptr;
        return;
    }
    picture->SetPixels(pixels);
    root.InternButtonBitmap(pointer, picture, true, false);
}

}  // namespace system_pictures_rules

CSystemPicturesController::CSystemPicturesController(std::function<CMatrix*()> root, CLcdPictureEditorModel& upper,
                                                     CLcdPictureEditorModel& lower, Ask ask,
                                                     std::function<void()> modified)
    : m_Root(std::move(root)), m_Upper(upper), m_Lower(lower), m_Ask(std::move(ask)),
      m_Modified(std::move(modified))
{
    for (CLcdPictureEditorModel* editor : {&m_Upper, &m_Lower})
    {
        editor->SetForm(false);
        editor->SetMode(CLcdPictureEditorModel::eeDraw);
        editor->Redraw();
        editor->ClearModified();
    }
}

const std::vector<CSystemPicturesController::SRow>& CSystemPicturesController::Rows()
{
    static const std::vector<SRow> rows{{"Screen Blank Icons", kScreenBlankIcons}};
    return rows;
}

bool CSystemPicturesController::OnSelect(int32_t index)
{
    if (index == m_Selected)
        return false;
    // This must come before m_Selected changes: Save writes to the picture at m_Selected, so the
    // old row's edit would otherwise land in the new row.
    OfferToSave();
    m_Selected = index;
    if (index < 0)
        return true;
    CMatrix* root = m_Root ? m_Root() : nullptr;
    CAsset_SystemPicture* pictures = root ? root->GetSystemPicture(index) : nullptr;
    system_pictures_rules::ShowPicture(m_Upper, pictures ? pictures->GetFirst() : nullptr);
    system_pictures_rules::ShowPicture(m_Lower, pictures ? pictures->GetSecond() : nullptr);
    return true;
}

bool CSystemPicturesController::OfferToSave()
{
    if (m_Selected < 0 || (!m_Upper.IsModified() && !m_Lower.IsModified()))
        return false;
    const SUserMessage question{"Morvantis",         kSaveQuestion,       EMessageButtons::YesNo,
                                EMessageIcon::Question, EMessageAnswer::Yes, std::nullopt};
    // Without an Ask callback the default answer Yes applies and the change is saved.
    const EMessageAnswer answer = m_Ask ? m_Ask(question) : question.defaultAnswer;
    if (answer != EMessageAnswer::Yes)
    {
        // No keeps the drawn pixels but drops the flags, so the same edit is not asked about
        // twice.
        m_Upper.ClearModified();
        m_Lower.ClearModified();
        return false;
    }
    Save();
    return true;
}

void CSystemPicturesController::Save()
{
    CMatrix* root = m_Root ? m_Root() : nullptr;
    if (!root)
        return;
    {
        // The lock covers the writes and ends with this block; m_Modified is called after it is
        // released.
        CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
        CCommissioner* commissioner = &root->GetCommissioner();
        CAsset_SystemPicture* pictures = root->GetSystemPicture(m_Selected);
        if (!pictures)
        {
            pictures = new CAsset_SystemPicture(commissioner);
            // The array index is the row's index, so the first save of the screen blank icons puts
            // the picture at 300.
            root->GetSystemPictures().SetAtGrow(m_Selected, pictures);
        }
        // Both halves are written even if one editor changed.
        system_pictures_rules::StorePicture(*root, commissioner, m_Upper, pictures->First());
        system_pictures_rules::StorePicture(*root, commissioner, m_Lower, pictures->Second());
        pictures->SetModified(pictures);
    }
    m_Upper.ClearModified();
    m_Lower.ClearModified();
    if (m_Modified)
        m_Modified();
}
