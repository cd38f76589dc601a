/*
 * Turns frame addresses into stored attribute names and back, and keeps an editable list of frames
 * on top of that. Load fills the list from the connection's attributes, Add and Remove change it
 * in memory, and the store sees nothing of this until Save. A removed frame stays in the list as
 * inactive, because Save needs its address to clear the stored value.
 */
#include "gadgets/axon_frame_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>

#include "comm/connection_attributes.h"
#include "core/text_compare.h"

namespace axon_frame_list {

constexpr std::string_view kFramesPrefix = "frames/";

// The format must take four unsigned parts; the highest byte comes first, so 0x0A010203 gives 10,
// 1, 2, 3.
std::string FourParts(const char* format, uint32_t address)
{
    char text[32];
    std::snprintf(text, sizeof text, format, address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

}  // namespace axon_frame_list

std::string AxonFrameName(uint32_t address)
{
    return std::string(axon_frame_list::kFramesPrefix) + DottedAxonAddress(address);
}

std::string DottedAxonAddress(uint32_t address) { return axon_frame_list::FourParts("%u.%u.%u.%u", address); }

bool ParseAxonFrameName(std::string_view name, uint32_t& address)
{
    const std::string_view prefix = axon_frame_list::kFramesPrefix;
    // The size test also refuses the bare prefix, which has no address after it.
    if (name.size() <= prefix.size() || !EqualsNoCase(name.substr(0, prefix.size()), prefix))
        return false;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(name.substr(prefix.size()));
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = ntohl(parsed.s_addr);
    return true;
}

std::string PaddedAxonAddress(uint32_t address) { return axon_frame_list::FourParts("%03u.%03u.%03u.%03u", address); }

bool IsAxonFrameAddress(uint32_t address) { return address != 0 && address != 0xFFFFFFFFu; }

void CAxonFrameList::Load(const CPersistConnectionAttributes& store)
{
    std::string key, text, spelled;
    for (CAttributes::Position position = store.GetStartPosition(); store.GetNextAttribute(position, key, text, spelled);)
    {
        uint32_t address = 0;
        // Mode texts other than "tcp" in any case count as "udp/tcp". Loading appends, so a second
        // Load on the same list would double its frames.
        if (!text.empty() && ParseAxonFrameName(spelled, address))
            m_Frames.push_back(std::make_shared<SAxonFrame>(SAxonFrame{true, address, EqualsNoCase(text, kAxonFrameModeTcp)}));
    }
}

void CAxonFrameList::Save(CPersistConnectionAttributes& store) const
{
    // The removals first, so a frame removed and added again stays.
    for (const auto& frame : m_Frames)
        if (!frame->active)
            store.ClearAttribute(AxonFrameName(frame->address));
    // Frames with the same address share one name, so the last active one decides the stored mode.
    for (const auto& frame : m_Frames)
        if (frame->active)
            store.SetAttribute(AxonFrameName(frame->address), frame->tcp ? kAxonFrameModeTcp : kAxonFrameModeUdpTcp, false);
}

SAxonFrame* CAxonFrameList::Add(uint32_t address)
{
    if (!IsAxonFrameAddress(address))
        return nullptr;
    m_Frames.push_back(std::make_shared<SAxonFrame>(SAxonFrame{true, address, false}));
    return m_Frames.back().get();
}

bool CAxonFrameList::Remove(const SAxonFrame* frame)
{
    for (const auto& held : m_Frames)
        if (held.get() == frame && held->active)
        {
            // Only marked, not erased, so pointers handed out earlier stay valid while the list
            // lives.
            held->active = false;
            return true;
        }
    return false;
}

std::vector<SAxonFrame*> CAxonFrameList::ActiveFrames() const
{
    std::vector<SAxonFrame*> active;
    for (const auto& frame : m_Frames)
        if (frame->active)
            active.push_back(frame.get());
    return active;
}
