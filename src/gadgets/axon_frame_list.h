// The Axon frames an Axon listener connection talks to, as they are stored: one value per frame
// in the connection's own key, named "frames/a.b.c.d" (the frame's IPv4 address) with the mode
// "tcp" or "udp/tcp". The listener reads the names through ParseAxonFrameName; its settings
// dialog edits the list through CAxonFrameList.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CPersistConnectionAttributes;

inline constexpr const char* kAxonFrameModeTcp = "tcp";
inline constexpr const char* kAxonFrameModeUdpTcp = "udp/tcp";

/// "frames/a.b.c.d" for an address in host order.
std::string AxonFrameName(uint32_t address);
/// The address (host order) of a "frames/a.b.c.d" name (prefix in any case); false for another
/// name or an address that does not parse.
bool ParseAxonFrameName(std::string_view name, uint32_t& address);
/// "a.b.c.d".
std::string DottedAxonAddress(uint32_t address);
/// "aaa.bbb.ccc.ddd", each part three digits.
std::string PaddedAxonAddress(uint32_t address);
/// A frame's address: neither 0.0.0.0 nor 255.255.255.255.
bool IsAxonFrameAddress(uint32_t address);

struct SAxonFrame
{
    bool active = true;  ///< false: removed while the list is edited
    uint32_t address = 0;
    bool tcp = false;
};

class CAxonFrameList
{
public:
    /// Appends a frame per "frames/..." attribute whose address parses (others stay untouched).
    void Load(const CPersistConnectionAttributes& store);
    /// Removes the values of the removed frames, then writes the active ones.
    void Save(CPersistConnectionAttributes& store) const;

    /// Appends an active frame in mode "udp/tcp"; null (nothing added) for an address that is no
    /// frame's. The same address may be added twice.
    SAxonFrame* Add(uint32_t address);
    /// Marks the frame removed; false when it is not in the list or removed already.
    bool Remove(const SAxonFrame* frame);

    /// Every frame in load and add order, removed ones too.
    const std::vector<std::shared_ptr<SAxonFrame>>& Frames() const { return m_Frames; }
    /// The active frames in order.
    std::vector<SAxonFrame*> ActiveFrames() const;

private:
    std::vector<std::shared_ptr<SAxonFrame>> m_Frames;
};
