// CLabel: one label text of a signal with the time at which it was set.
//
// Label changes arrive from panels, devices, the Labels state file and partner servers. Each
// carries a time stamp, and a text replaces the stored one only when its stamp is strictly
// newer, so an older update never overwrites a newer one whatever order they arrive in. A
// label may follow the label of another signal (label reflection); it then records that label
// as its linked label.
//
// Stored form (after the archive's legacy mapping):
//
//     byte    schema (1)
//     string  text (the class library's form)
//     uint64  stamp     (schema not 0; schema 0 leaves the stamp 0)
//
// The linked label is not stored. CLabel_Description is a text record of old archives:
// byte 0 (read, not interpreted) and the text.
//
// A label guards its own text and stamp, so a read never sees half of a change and a merge
// (SetIfNewer) is one step.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/archive.h"

class CLabel : public CObject
{
    MV_DECLARE_SERIAL(CLabel)

public:
    /// Schema byte written by Serialize.
    static constexpr uint8_t kSchema = 1;

    /// Empty text, stamp 0, no linked label.
    CLabel() = default;
    CLabel(std::string text, uint64_t stamp) : m_Stamp(stamp), m_Text(std::move(text)) {}

    /// A copy of the text.
    std::string GetText() const;
    /// True when the text is not empty.
    bool HasText() const;
    /// The time (CxTime units) at which the text was set; 0 for never.
    uint64_t GetStamp() const;
    /// Text and stamp of one and the same change: the stamp, the text into `text`.
    uint64_t GetStamped(std::string& text) const;

    /// Merges a stamped text: a stamp not newer than the stored one (unsigned) changes nothing;
    /// a newer one is kept, and the text replaced when it differs (case-sensitive). True only
    /// when the text changed.
    bool SetIfNewer(std::string_view text, uint64_t stamp);

    /// The label of another signal that this one follows; null when the text is its own.
    CLabel* GetLinkedLabel() const { return m_pLinked.load(std::memory_order_acquire); }
    /// Follows `label` (null: none); true when that changed.
    bool SetLinkedLabel(CLabel* label);

    void Serialize(CArchive& ar) override;

private:
    mutable std::mutex m_Section;  // guards stamp and text
    uint64_t m_Stamp = 0;
    std::string m_Text;
    std::atomic<CLabel*> m_pLinked{nullptr};
};

/// A text record kept so that archives holding it still load.
class CLabel_Description : public CObject
{
    MV_DECLARE_SERIAL(CLabel_Description)

public:
    CLabel_Description() = default;

    const std::string& GetText() const { return m_Text; }
    void SetText(std::string text) { m_Text = std::move(text); }

    void Serialize(CArchive& ar) override;

private:
    std::string m_Text;
};
