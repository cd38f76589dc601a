// CmSignal_Family: a named group of signals ("Signal Path Families") with a short name and a
// text and background colour. The configuration root keeps the families in an ordered array;
// a signal refers to its family.
//
// Two kind flags (tie-line, concealed) remain for old files: signals stored before signal
// format 44 take them from their family when loaded.
//
// Stored form, version 7 (after the component base and the archive's legacy mapping):
//
//     byte    version (7)
//     string  name, short name
//     bool    tie-line, concealed
//     uint32  text colour, background colour
//
// Older versions v: v = 2 carries an embedded family first (named "Tie-Line" or "Feedback":
// the family is a tie-line family); 3..5 two bools that are discarded; tie-line from 3, concealed
// from 5, the colours from 4. Up to version 6 the colour tags were the other way round: the
// background's tag becomes 0xFF and the text colour's tag is inverted (0xFF -> 0x00, any
// other -> 0xFF).
//
// Colours: low 24 bits RGB, top byte a tag. A background tagged 0xFF means no colour.
#pragma once

#include <cstdint>
#include <string>

#include "core/color.h"
#include "core/matrix_component.h"

class CmSignal_Family : public CMatrix_Component
{
    MV_DECLARE_SERIAL(CmSignal_Family)

public:
    /// Version of the stored form.
    static constexpr uint8_t kVersion = 7;
    /// Default colours: black text (tag 0), no background (tag 0xFF).
    static constexpr ColorValue kDefaultTextColor = 0x00000000u;
    static constexpr ColorValue kDefaultBackgroundColor = 0xFF000000u;

    /// As the archive creates it: no commissioner.
    CmSignal_Family();
    /// Registers with `commissioner`.
    explicit CmSignal_Family(CCommissioner* commissioner);
    /// Registers with `commissioner` and takes the name.
    CmSignal_Family(CCommissioner* commissioner, std::string name);

    const std::string& GetName() const { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }
    /// The short name ("Short:"; the editor keeps it to 4 characters). Not GetShortName, which
    /// stays the component's display name.
    const std::string& GetShort() const { return m_ShortName; }
    void SetShort(std::string name) { m_ShortName = std::move(name); }
    ColorValue GetTextColor() const { return m_TextColor; }
    void SetTextColor(ColorValue color) { m_TextColor = color; }
    ColorValue GetBackgroundColor() const { return m_BackgroundColor; }
    void SetBackgroundColor(ColorValue color) { m_BackgroundColor = color; }
    /// Legacy kinds handed to signals of old files.
    bool IsTieLine() const { return m_bTieLine; }
    void SetTieLine(bool on) { m_bTieLine = on; }
    bool IsConcealed() const { return m_bConcealed; }
    void SetConcealed(bool on) { m_bConcealed = on; }

    void Serialize(CArchive& ar) override;
    /// "Family".
    std::string GetTypeName() const override;

private:
    void Load(CArchive& ar, uint8_t version);

    bool m_bTieLine = false;
    bool m_bConcealed = false;
    std::string m_Name;
    std::string m_ShortName;
    ColorValue m_TextColor = kDefaultTextColor;
    ColorValue m_BackgroundColor = kDefaultBackgroundColor;
};
