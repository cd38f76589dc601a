// The captures of the components a storage template names: what a save turns a signal's, a
// GPI's and a device parameter's present state into (the other capturing classes keep theirs
// with their own code).
#include <string>
#include <vector>

#include "gadgets/gadget_parameter.h"
#include "model/meta_object.h"
#include "model/signal.h"
#include "storage/boxed_entries.h"
#include "storage/storage_template.h"
#include "storage/stored_entries.h"
#include "timing/gpi.h"

namespace storage_captures_detail {

/// Capture kinds a signal honours.
constexpr int32_t kCaptureConnection = 1;
constexpr int32_t kCaptureMeta = 3;
constexpr int32_t kCaptureFirstLabel = 100;
constexpr int32_t kCaptureLastLabel = 139;

/// The source a connect entry of `target` holds: a tie-line's present source, else the
/// upstream source resolved through pool handles; none when that is itself a tie-line.
CmSignal* CapturedSource(const CmSignal& target)
{
    CmSignal* source = target.IsTieLine() ? target.GetSource() : target.GetUpstreamSourceResolved();
    return source && source->IsTieLine() ? nullptr : source;
}

/// One boxed meta entry per named value of the meta object whose component captures a device
/// parameter entry (with the value it captured).
void CaptureMeta(CmSignal& signal, CMatrix_StorageTemplateEntry* entry, std::vector<CMatrix_Store*>& list)
{
    CmAssociated* meta = signal.GetMeta(false);
    if (!meta)
        return;
    for (auto position = meta->GetFirstEntryPosition(); CmAssociatedEntry* value = meta->GetNextEntry(position);)
    {
        CMatrix_Component* object = value->GetObject();
        if (!object)
            continue;
        const std::string name = value->GetAlias().empty() ? value->GetDefaultAlias() : value->GetAlias();
        std::vector<CMatrix_Store*> captured;
        object->CollectRelated(captured, entry, nullptr);
        for (CMatrix_Store* store : captured)
        {
            if (const auto* parameter = DynamicDowncast<CMatrix_StoreGadgetParameter>(store))
                list.push_back(new CMatrix_StoreBoxedMetaParameter(signal.GetCommissioner(), &signal, name,
                                                                    parameter->GetValue()));
            store->Delete();
        }
    }
}

}  // namespace storage_captures_detail

namespace scd = storage_captures_detail;

void CmSignal::CollectRelated(std::vector<CMatrix_Store*>& list, CMatrix_StorageTemplateEntry* entry, CBoxing_Box*)
{
    const int32_t kind = entry ? entry->GetCaptureKind() : 0;
    if (kind == scd::kCaptureConnection)
    {
        if (IsTarget())
        {
            CmSignal* source = scd::CapturedSource(*this);
            CMatrix_StoreSignal* connect = CStoreConnectReuse::Take(list, this, source);
            list.push_back(connect ? connect : new CMatrix_StoreSignal(GetCommissioner(), this, source));
        }
    }
    else if (kind >= scd::kCaptureFirstLabel && kind <= scd::kCaptureLastLabel)
    {
        const int32_t index = kind - scd::kCaptureFirstLabel;
        list.push_back(new CMatrix_StoreSignalLabel(GetCommissioner(), this, index, GetLabel(index, false)));
    }
    else if (kind == scd::kCaptureMeta)
        scd::CaptureMeta(*this, entry, list);
}

void CGadget_Parameter::CollectRelated(std::vector<CMatrix_Store*>& list, CMatrix_StorageTemplateEntry*, CBoxing_Box*)
{
    if (HasValue())
        list.push_back(new CMatrix_StoreGadgetParameter(GetCommissioner(), this, FormatValue(false, false)));
}

void CGpi::CollectRelated(std::vector<CMatrix_Store*>& list, CMatrix_StorageTemplateEntry*, CBoxing_Box*)
{
    list.push_back(new CMatrix_StoreGPI(GetCommissioner(), this,
                                        GetRawState() ? CMatrix_StoreGPI::eeAction_Set : CMatrix_StoreGPI::eeAction_Clear));
}
