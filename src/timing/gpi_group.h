// GPI groups and ranges: how the editor's lists and the people wiring a facility organise the
// GPIs. A group is a named set a GPI joins by reference; a range is a named interval of input or
// output numbers, and every GPI points to the first range of its kind holding its number. Neither
// changes a level or any behaviour of the engine.
//
// Stored forms (after the component base): group: byte 1, text name, text usage, byte "show also
// in the GPI or GPO groups"; range: byte 1, text name, text usage, byte input range, int32 from,
// int32 to.
#pragma once

#include <cstdint>
#include <string>

#include "core/matrix_component.h"

class CGpi;

class CGpi_Group : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CGpi_Group)

public:
    static constexpr uint8_t kVersion = 1;

    CGpi_Group() = default;
    explicit CGpi_Group(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    const std::string& GetUsage() const { return m_Usage; }
    void SetUsage(std::string usage) { m_Usage = std::move(usage); }
    bool IsShownInGpiGroups() const { return m_bShowAlso; }
    void SetShownInGpiGroups(bool on) { m_bShowAlso = on; }

    /// "GPI-Group".
    std::string GetTypeName() const override;
    std::string GetDisplayName() const override { return m_Name; }
    void Serialize(CArchive& ar) override;

private:
    std::string m_Name;
    std::string m_Usage;
    bool m_bShowAlso = true;
};

class CGpi_Range : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CGpi_Range)

public:
    static constexpr uint8_t kVersion = 1;

    CGpi_Range() = default;
    explicit CGpi_Range(CCommissioner* commissioner) : CMatrix_Component(commissioner) {}

    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    const std::string& GetUsage() const { return m_Usage; }
    void SetUsage(std::string usage) { m_Usage = std::move(usage); }
    int32_t GetFrom() const { return m_From; }
    int32_t GetTo() const { return m_To; }
    bool IsInputRange() const { return m_bInputRange; }
    void SetInputRange(bool on) { m_bInputRange = on; }
    /// A GPI of this range's kind whose number lies in [from, to].
    bool Holds(const CGpi& gpi) const;
    /// Stores the interval, then every GPI of the configuration of this kind inside it points
    /// here; one outside it (or of the other kind) pointing here is let go.
    void SetBounds(int32_t from, int32_t to);

    /// "GPI-Range".
    std::string GetTypeName() const override;
    std::string GetDisplayName() const override { return m_Name; }
    void Serialize(CArchive& ar) override;

private:
    std::string m_Name;
    std::string m_Usage;
    int32_t m_From = 0;
    int32_t m_To = 0;
    bool m_bInputRange = false;
};
