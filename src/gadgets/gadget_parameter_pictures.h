// The drawing rules of a gadget parameter's key pictures (CGadget_Parameter::RenderKeyPicture,
// RenderValuePicture), open to their tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CGadget_Parameter;

namespace gadget_picture {

/// What RenderKeyPicture draws.
enum EKeyLayout : int32_t
{
    eeKeyLayout_LabelAndValue = 0,
    eeKeyLayout_ValueOnly = 1,
};

/// The label of a key picture of `kind`: the short name; else the first description line, or
/// the narrowest non-empty one that renders below 37 pixels (ties keep the earlier); else the
/// name.
std::string PictureLabel(const CGadget_Parameter& parameter, int32_t kind, int32_t height);

/// Draws until no value change overtook the drawing: `draw` runs, and runs again while
/// `revision` moved meanwhile. Returns the revision the last drawing shows.
template <class Draw>
uint64_t DrawCurrent(const std::atomic<uint64_t>& revision, Draw&& draw)
{
    for (;;)
    {
        const uint64_t shown = revision.load(std::memory_order_acquire);
        draw();
        if (shown == revision.load(std::memory_order_acquire))
            return shown;
    }
}

}  // namespace gadget_picture
