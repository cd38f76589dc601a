// The RFID tag manager's rules, without Qt: the name a newly read tag is offered with, the
// access panel texts and the learning of a tag held to a panel's reader (a tag read within the
// last 10 s and not yet known may be accepted).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CMatrix;
class CPanel;
class CSecurityTag;

/// "%02x-%02x-%02x-%02x-%02x" of the identifier's five lowest bytes, lowest first.
std::string RfidTagName(uint64_t tagId);

/// "%04d - %s" of the panel's number and name; empty for no panel.
std::string AccessPanelText(const CPanel* panel);

/// The access panels the tag editor offers after "None": the configuration's panels by name
/// (natural order).
std::vector<CPanel*> AccessPanelChoices(CMatrix& root);

/// The tags of the configuration's tag list, in list order.
std::vector<CSecurityTag*> SecurityTags(CMatrix& root);

/// How long a read tag stays pending.
inline constexpr int kRfidPendingMs = 10000;
/// The manager's timer period.
inline constexpr int kRfidTickMs = 100;

/// The pending tag of the manager, advanced once per timer tick with the tag read since the
/// last tick (0 for none).
class CRfidTagLearner
{
public:
    struct STick
    {
        /// "&Accept New Tag" changes to `acceptEnabled` (else it stays as it is).
        bool acceptChanged = false;
        bool acceptEnabled = false;
        /// A known tag was read: its row is selected.
        CSecurityTag* known = nullptr;
    };
    using Lookup = std::function<CSecurityTag*(uint64_t tagId)>;

    /// One tick: a read restarts the 10 s; the time runs down by `elapsedMs`, and when it has run
    /// out the pending tag is dropped. A read other than the pending one becomes pending: a known
    /// tag is selected (accept off), an unknown one may be accepted.
    STick Tick(uint64_t readId, const Lookup& find, int elapsedMs = kRfidTickMs);
    /// The pending identifier, which becomes 0 ("&Accept New Tag").
    uint64_t TakePending();
    uint64_t GetPending() const { return m_Pending; }
    int GetRemainingMs() const { return m_RemainingMs; }

private:
    uint64_t m_Pending = 0;
    int m_RemainingMs = 0;
};
