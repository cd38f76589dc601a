/*
 * Writes key attachments and label texts to their state files and merges them back, letting a
 * stored value win only when its time stamp is newer. Both files are streams without counts: a
 * null RSN ends the file, and the loaders stop there. Since records carry no length, the loaders
 * read each field even when the target is unknown or the value is not wanted, otherwise the next
 * read would start in the middle of a record. Savers and loaders must therefore keep the same
 * field order and widths.
 */
#include "document/key_attachments.h"

#include <vector>

#include "core/cx_archive.h"
#include "core/read_write_lock.h"
#include "core/trace.h"
#include "document/state_files.h"
#include "model/label.h"
#include "model/matrix.h"
#include "model/panel_seam.h"
#include "model/signal.h"

namespace key_attachments_detail {

constexpr uint16_t kRecordVersion = 1;
// Shares the 16-bit slot of a label index, so it must stay outside the range of label columns.
constexpr uint16_t kEndOfLabels = 0xFFFF;

}  // namespace key_attachments_detail

namespace kad = key_attachments_detail;

bool SavePanelAttachments(CMatrix& root, const CStateFileStore& store)
{
    const std::error_code ec = store.Save(eeStateSave_PanelAttachments, kPanelAttachmentsVersion, [&root](CxArchive& ar) {
        // Both locks are held for the whole walk, so the changed list and the components looked at
        // stay put while records are written. The map lock is taken first; other code needing both
        // should keep that order.
        CxLockGuard map(&g_ComponentMapLock, CxLockGuard::eLockRead);
        CxLockGuard changed(&g_ChangedListLock, CxLockGuard::eLockRead);
        for (CMatrix_Component* component = root.GetNewestChanged(); component;
             component = component->GetOlderChanged())
        {
            IPanelKey* key = AsPanelKey(component);
            if (!key)
                continue;
            const CMatrix_Component* attached = key->GetKeyAttachment();
            ar.WriteRsn(component->GetRsn());
            ar << component->GetStateTime().GetValue() << kad::kRecordVersion << key->GetKeyFunction();
            ar.WriteRsn(attached ? attached->GetRsn() : RSN());
        }
        ar.WriteRsn(RSN());
    });
    return !ec;
}

int LoadPanelAttachments(CMatrix& root, const CStateFileStore& store)
{
    int attached = 0;
    store.Load(eeStateSave_PanelAttachments, [&](CxArchive& ar, uint16_t) {
        for (;;)
        {
            RSN keyRsn;
            ar.ReadRsn(keyRsn);
            if (keyRsn.IsNull())
                return;
            uint64_t time = 0;
            ar >> time;
            CMatrix_Component* component = root.LookupComponent(keyRsn);
            IPanelKey* key = AsPanelKey(component);
            // The key test comes first, so the component is not touched when the RSN leads to no
            // panel key. Times must be strictly newer: a key at 100 ignores a record stamped 100
            // and takes one stamped 101.
            const bool applies = key && component->GetStateTime().GetValue() < time &&
                                 key->GetKeyFunction() == kKeyFunctionMimic;
            if (applies)
                component->SetStateTime(time);
            uint16_t recordVersion = 0;
            int32_t function = 0;
            RSN attachedRsn;
            // Read for skipped records too, to reach the next key RSN.
            ar >> recordVersion >> function;
            ar.ReadRsn(attachedRsn);
            if (!applies || key->GetKeyFunction() != function)
                continue;
            key->SetAttachedComponent(root.LookupComponent(attachedRsn));
            // Marked with the stored time, not the current one, so a later comparison still sees
            // when the change was really made.
            root.MarkComponentModified(component, time, 0);
            ++attached;
        }
    });
    return attached;
}

bool SaveLabels(CMatrix& root, const CStateFileStore& store)
{
    const std::error_code ec = store.Save(eeStateSave_Labels, kLabelsVersion, [&root](CxArchive& ar) {
        CxLockGuard map(&g_ComponentMapLock, CxLockGuard::eLockRead);
        for (CMatrix_Component* element : root.GetSignals())
        {
            auto* signal = DynamicDowncast<CmSignal>(element);
            if (!signal)
                continue;
            ar.WriteRsn(signal->GetRsn());
            for (int32_t index = 0; index < CmSignal::kLabelColumns; ++index)
            {
                // A column without a label writes nothing, which is why each stored label carries
                // its own index.
                const CLabel* label = signal->GetLabelObject(index, false);
                if (!label)
                    continue;
                std::string text;
                // One call yields text and stamp, so the pair written belongs together.
                const uint64_t stamp = label->GetStamped(text);
                ar << static_cast<uint16_t>(index) << stamp << text;
            }
            ar << kad::kEndOfLabels;
        }
        ar.WriteRsn(RSN());
    });
    return !ec;
}

int LoadLabels(CMatrix& root, const CStateFileStore& store)
{
    int taken = 0;
    CxLockGuard map(&g_ComponentMapLock, CxLockGuard::eLockRead);
    store.Load(eeStateSave_Labels, [&](CxArchive& ar, uint16_t) {
        for (;;)
        {
            RSN rsn;
            ar.ReadRsn(rsn);
            if (rsn.IsNull())
                return;
            // May be null for a signal that no longer exists; its labels are still read up to the
            // end mark, but none is stored or counted.
            CmSignal* signal = root.LookupRsnAs<CmSignal>(rsn);
            for (;;)
            {
                uint16_t index = 0;
                ar >> index;
                if (index == kad::kEndOfLabels)
                    break;
                uint64_t time = 0;
                std::string text;
                ar >> time >> text;
                // Checked only after time and text are read: a label with index 40 is consumed,
                // traced and skipped, and the labels behind it still load.
                if (index >= CmSignal::kLabelColumns)
                {
                    TraceAlert("\v*** Labels: label index %u of %s refused (labels 0..31)\v", index,
                               rsn.Format().c_str());
                    continue;
                }
                if (signal && signal->SetLabelStamped(index, text, time))
                    ++taken;
            }
        }
    });
    return taken;
}
