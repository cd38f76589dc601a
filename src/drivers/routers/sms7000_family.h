// Helpers of the Series 7000 native protocol drivers (the controller and router emulation, and
// the Riedel Artist link): message fields, hexadecimal numbers, names, traces and the NAK
// bookkeeping. Frames are comm/soh_frame.h.
//
// A message text is a two-letter command followed by fields, each preceded by a TAB:
// "TI\t1F\t3\t0\t" has the fields "1F", "3", "0" and a trailing empty one.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "comm/admin_item.h"

namespace sms7000 {

/// Longest name field read or sent.
inline constexpr size_t kMaxNameLength = 78;
/// NAK frames in a row after which a refused message is dropped.
inline constexpr int32_t kMaxRefusals = 10;

/// The two-letter command of a message text ("" when shorter).
std::string_view Command(std::string_view text);
/// The fields after the command.
std::vector<std::string_view> Fields(std::string_view text);
/// Leading hexadecimal digits of the field (either case); false when it starts with none.
bool ParseHex(std::string_view field, uint32_t& value);
/// The text as traces show it: every TAB as ",".
std::string ShowTabs(std::string_view text);
/// Trimmed, runs of blanks reduced to one, cut to kMaxNameLength characters.
std::string CleanName(std::string_view text);
/// Sources per level (-1: none) grouped by source, lowest level first: (source, level mask),
/// as status replies carry them.
std::vector<std::pair<int32_t, uint32_t>> GroupBySource(std::span<const int32_t> sources);
/// A message held in the transmit queue: its text.
CQueued_MessagePtr MakeMessage(std::string_view text);
std::string_view MessageText(const CQueued_Message& message);

/// The message last sent and the one the last NAK frames refused.
class RefusalBook
{
public:
    /// A NAK frame: the current message goes back to the head of the item's transmit queue
    /// unless the same message was refused kMaxRefusals times in a row already; either way
    /// there is no current message afterwards.
    void OnNak(CSerial_AdminItem& item);
    void SetCurrent(CQueued_MessagePtr message) { m_Current = std::move(message); }
    const CQueued_MessagePtr& GetCurrent() const { return m_Current; }
    int32_t GetRefusalCount() const { return m_Refusals; }

private:
    CQueued_MessagePtr m_Current;
    CQueued_MessagePtr m_Refused;
    int32_t m_Refusals = 0;
};

}  // namespace sms7000
