// Two small records kept so that what holds them still works: CSaveableSwitchInformation lets
// archives that contain it load (nothing else uses it), and the process-wide message list
// whose head the message items of panel pages show (nothing adds records; it stays empty and
// is cleared at exit).
//
// Stored form of CSaveableSwitchInformation (after the archive's legacy mapping):
//
//     byte    schema (1)
//     string  name                            (schema 0 only)
//     RSN     serial number (compact)         (schema not 0)
//     count   values, then each uint32
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/rsn.h"

class CSaveableSwitchInformation : public CObject
{
    MV_DECLARE_SERIAL(CSaveableSwitchInformation)

public:
    static constexpr uint8_t kSchema = 1;

    CSaveableSwitchInformation() = default;

    const std::string& GetName() const { return m_Name; }
    RSN GetRsn() const { return m_Rsn; }
    void SetRsn(RSN rsn) { m_Rsn = rsn; }
    std::vector<uint32_t>& GetValues() { return m_Values; }

    void Serialize(CArchive& ar) override;

private:
    std::string m_Name;
    RSN m_Rsn;
    std::vector<uint32_t> m_Values;
};

/// One record of the message list.
struct SData_Message
{
    std::string text;
};

/// The head record's text, or empty.
std::string GetHeadMessageText();
/// Removes every record from the head and destroys it (at application exit).
void ClearMessages();
/// Records in the list.
size_t CountMessages();
