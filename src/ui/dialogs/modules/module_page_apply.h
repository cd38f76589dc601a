// The apply steps every kind page shares, for the record sources of the module pages (no Qt).
//
// Under the engine lock taken exclusively (request threads read modules), the module is made with
// the configuration's commissioner when there is none yet, gets the record's name and fields,
// joins the module list once and is marked changed. A record equal to what the module holds
// writes nothing, so OK on an unchanged page leaves the stored configuration as it was.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/cx_time.h"
#include "core/read_write_lock.h"
#include "core/utility.h"
#include "document/matrix_document.h"
#include "engine/request_queue.h"
#include "model/matrix.h"
#include "ui/dialogs/modules/module_page_rules.h"

namespace module_pages {

constexpr int32_t kChangeKindEdited = 1;

/// The apply steps with the record's name taken as it stands (`wanted`).
template <class Module, class Record, class Write>
CModule* ApplyRecordAsIs(CMatrix_Document* document, CModule* module, const BindModule& bind, const Record& wanted,
                         Write write)
{
    if (!document)
        return nullptr;
    auto* typed = dynamic_cast<Module*>(module);  // a module of another kind counts as none
    if (typed)
    {
        Record current;
        current.Load(*typed);
        if (current == wanted)
        {
            if (bind)
                bind(typed);
            return typed;
        }
    }
    CxLockGuard engine(&g_EngineLock, CxLockGuard::eLockWrite);
    if (!typed)
        typed = new Module(&document->GetCommissioner());
    if (bind)
        bind(typed);
    typed->SetName(wanted.name);
    write(*typed, *document);
    auto& modules = document->GetMatrix().GetModules();
    if (modules.Find(typed) == modules.end())
        modules.AddTail(typed);
    typed->SetModified(typed);
    typed->Touch(CxTime::GetCurrentTime(), kChangeKindEdited);
    return typed;
}

/// The apply steps with the name trimmed and its runs of blanks collapsed.
template <class Module, class Record, class Write>
CModule* ApplyModuleRecord(CMatrix_Document* document, CModule* module, const BindModule& bind, const Record& record,
                           Write write)
{
    Record wanted = record;
    wanted.name = CollapseBlanks(record.name);
    return ApplyRecordAsIs<Module>(document, module, bind, wanted, write);
}

/// Entries of the module the page no longer lists are parked for deferred deletion (request
/// threads may still hold them for a moment). Called inside the apply steps, so under the engine
/// lock and only at OK: a page cancelled keeps every entry.
template <class Entry, class Rows>
void ParkRemovedEntries(const std::vector<Entry*>& old, const Rows& kept)
{
    for (Entry* entry : old)
    {
        const bool stays = std::any_of(kept.begin(), kept.end(), [entry](const auto& row) { return row.entry == entry; });
        if (!stays)
            entry->Delete();
    }
}

}  // namespace module_pages
