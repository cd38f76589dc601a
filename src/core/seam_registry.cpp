/*
 * Keeps a process-wide list of named slots, each with a function that tells whether it is filled,
 * and a set of the texts already traced as not built. One mutex guards both.
 */
#include "core/seam_registry.h"

#include <mutex>
#include <set>
#include <utility>

#include "core/trace.h"

namespace seam_registry_detail {

struct SSeam
{
    const char* name;
    bool (*isFilled)();
};

// This and the two accessors below use function-local statics because Register runs while other
// files' static objects are initialised, when a namespace-scope object here might not exist yet.
std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

std::vector<SSeam>& Seams()
{
    static std::vector<SSeam> seams;
    return seams;
}

std::set<std::string>& Noted()
{
    static std::set<std::string> noted;
    return noted;
}

// Copies the list so that the isFilled callbacks run without the lock held.
std::vector<SSeam> Snapshot()
{
    std::lock_guard hold(Lock());
    return Seams();
}

}  // namespace seam_registry_detail

namespace seams {

bool Register(const char* name, bool (*isFilled)())
{
    std::lock_guard hold(seam_registry_detail::Lock());
    seam_registry_detail::Seams().push_back({name, isFilled});
    return true;
}

std::vector<std::string> All()
{
    std::vector<std::string> names;
    for (const auto& seam : seam_registry_detail::Snapshot())
        names.emplace_back(seam.name);
    return names;
}

std::vector<std::string> Empty()
{
    std::vector<std::string> names;
    for (const auto& seam : seam_registry_detail::Snapshot())
        if (!seam.isFilled())
            names.emplace_back(seam.name);
    return names;
}

void NoteNotBuilt(const char* what)
{
    {
        std::lock_guard hold(seam_registry_detail::Lock());
        if (!seam_registry_detail::Noted().insert(what).second)
            return;
    }
    TracePlain("\v*** Not built: %s\v", what);
}

}  // namespace seams
