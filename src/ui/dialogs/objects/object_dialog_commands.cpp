/*
 * Maps three command ids to the object dialogs they open. The list of ids stands in both
 * functions, so a new command has to be added to each of them: the first tells whether an id
 * belongs here, the second runs it.
 */
#include "ui/dialogs/objects/object_dialog_commands.h"

#include "app/editor/editor_commands.h"
#include "ui/dialogs/objects/families_dialogs.h"
#include "ui/dialogs/objects/matrix_list_pages.h"
#include "ui/dialogs/objects/rfid_tags_dialogs.h"
#include "ui/dialogs/pictures/system_pictures_dialog.h"

bool IsObjectDialogCommand(uint32_t id)
{
    return id == editor_command::kManageRfidTags || id == editor_command::kSignalFamilies ||
           id == editor_command::kSystemPictures;
}

bool RunObjectDialogCommand(CMatrix_Document& document, uint32_t id)
{
    if (id == editor_command::kManageRfidTags)
    {
        // Lives on the stack, so it is destroyed as soon as the modal run returns.
        CDialog_ManageRFIDTags dialog(&document);
        dialog.OnInitDialog();
        RunSheetDialog(dialog);
        return true;
    }
    if (id == editor_command::kSystemPictures)
    {
        ShowSystemPictures(document);
        return true;
    }
    if (id == editor_command::kSignalFamilies)
    {
        RunFamiliesDialog(document, false);
        return true;
    }
    return false;
}
