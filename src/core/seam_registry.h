// Seams: the service slots through which one part of the program reaches another that it does
// not link to directly (function pointers in a services struct, hooks, installed interfaces).
// Every seam is named in this registry, so that a test can run the real start-up and name each
// seam it left empty.
//
// Adding a seam takes one line, at namespace scope in the .cpp that defines the slot:
//
//     MV_SEAM("CmSignalServices.canReach", g_Services.canReach);
//
// The expression is evaluated whenever the registry is asked: a function pointer, a pointer, a
// std::function, a shared_ptr or an atomic of one of those counts as filled when it is not
// null. Then fill the slot at start-up, in src/app/engine_services.cpp: the subsystem's own
// install function (or the real implementation there); and while the subsystem that provides
// it is not built, a "not built" one: seams::FillNotBuilt<"what">(slot) for a slot whose empty
// answer (false, 0, null, an empty text) is the right one, else a small function that calls
// seams::NoteNotBuilt first. The "not built" ones are filled last and only into slots that are
// still empty, so a subsystem that arrives needs no change there but its install call.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace seams {

/// Registers a seam; returns true (for the static initialiser of MV_SEAM).
bool Register(const char* name, bool (*isFilled)());

/// Every registered seam, by name, in registration order.
std::vector<std::string> All();
/// The registered seams whose slot is empty now.
std::vector<std::string> Empty();

/// Traces "*** Not built: <what>" the first time it is called for that text.
void NoteNotBuilt(const char* what);

template <class T>
bool IsFilled(const T& slot)
{
    if constexpr (requires { slot.load(); })
        return IsFilled(slot.load());
    else
        return static_cast<bool>(slot);
}

/// A string literal as a template argument.
template <std::size_t N>
struct Name
{
    char text[N];
    constexpr Name(const char (&literal)[N]) { std::copy_n(literal, N, text); }
};

template <Name What, class Slot>
struct NotBuiltCall;

template <Name What, class R, class... A>
struct NotBuiltCall<What, R (*)(A...)>
{
    static R Call(A...)
    {
        // Some of these sit on every request's path: after the first call the text is noted.
        static std::atomic<bool> s_Noted{false};
        if (!s_Noted.load(std::memory_order_relaxed) && !s_Noted.exchange(true))
            NoteNotBuilt(What.text);
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

/// Fills a function-pointer or std::function slot with a call that traces once and gives the
/// empty answer of its type.
template <Name What, class R, class... A>
void FillNotBuilt(R (*&slot)(A...))
{
    slot = &NotBuiltCall<What, R (*)(A...)>::Call;
}
template <Name What, class R, class... A>
void FillNotBuilt(std::function<R(A...)>& slot)
{
    slot = &NotBuiltCall<What, R (*)(A...)>::Call;
}

/// FillNotBuilt, only when the slot is empty.
template <Name What, class Slot>
void FillNotBuiltIfEmpty(Slot& slot)
{
    if (!IsFilled(slot))
        FillNotBuilt<What>(slot);
}
/// The given "not built" implementation, only when the slot is empty.
template <class Slot, class Implementation>
void FillIfEmpty(Slot& slot, Implementation implementation)
{
    if (!IsFilled(slot))
        slot = implementation;
}

}  // namespace seams

#define MV_SEAM_JOIN2(a, b) a##b
#define MV_SEAM_JOIN(a, b) MV_SEAM_JOIN2(a, b)
/// Registers the seam `name` whose slot is the expression `slot` (see the top of this file).
#define MV_SEAM(name, slot)                                                              \
    [[maybe_unused]] static const bool MV_SEAM_JOIN(mvSeamRegistered_, __COUNTER__) = \
        ::seams::Register(name, []() -> bool { return ::seams::IsFilled(slot); })
