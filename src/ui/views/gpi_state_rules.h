#pragma once

// The GPI state view without the toolkit: the field of 65536 input and 65536 output lamps, ten
// to a group, its layout and hit test, and the colour of each lamp from its state, the state it
// was last drawn with, whether a GPI has that number and what an output's logic asks for. A lamp
// that changed since it was last drawn shows red once; the next paint shows its steady colour.

#include <cstdint>
#include <optional>
#include <vector>

class CGpi;
class CMatrix;

namespace gpi_state {

constexpr int kNumbers = 65536;
constexpr int kGroup = 10;
constexpr int kGroupWidth = 160;
constexpr int kPitch = 12;
constexpr int kLeft = 64;
constexpr int kTop = 32;
constexpr int kLampSize = 7;

/// 0 outputs only, 1 inputs only, 2 both (the frame's tabs).
enum EMode : int
{
    eOutputs = 0,
    eInputs = 1,
    eBoth = 2,
};

struct SBox
{
    int x = 0, y = 0, size = kLampSize;
};

class CLayout
{
public:
    /// Lamps per line for a client width: ((width - 32) / 160) x 10; 0 under 192 pixels.
    static int LampsPerLine(int clientWidth);

    /// Lays out for the mode and width; true when the document height changed. Under 192
    /// pixels no lamp fits a line: nothing is laid out or hit and the height stays.
    bool Update(EMode mode, int clientWidth);
    EMode GetMode() const { return m_Mode; }
    int GetLampsPerLine() const { return m_PerLine; }
    /// The document's height (0 until a width fitted lamps).
    int GetHeight() const { return m_Height; }
    /// Vertical distance of two lines.
    int LinePitch() const { return m_Mode == eBoth ? 2 * kPitch : kPitch; }

    /// The lamp box of number n (input or output); in mode 2 the output sits 12 pixels lower.
    SBox Box(int number, bool output) const;
    /// The lines that meet [top, bottom).
    std::pair<int, int> Lines(int top, int bottom) const;

    struct SHit
    {
        int number = -1;
        bool output = false;
    };
    /// The lamp under a document point (11 x 11 hit boxes, inputs before outputs); none when
    /// nothing is laid out or nothing is hit.
    std::optional<SHit> HitTest(int x, int y) const;

private:
    EMode m_Mode = eBoth;
    int m_PerLine = 0;
    int m_Height = 0;
};

/// What a lamp shows.
enum class ELamp
{
    Changed,        ///< red: the state differs from the one last drawn (large when on)
    On,             ///< green, large
    OnAgainstLogic, ///< orange, large: an output that is on while its logic says off
    OffWanted,      ///< orange: an output that is off while its logic says on
    Off,            ///< blue: off, a GPI has the number
    Unused,         ///< button face: off, no GPI has the number
};

/// The lamp of one number. `logic` is what an output's bound GPI's logic asks for (false for
/// inputs).
ELamp Classify(bool state, bool lastDrawn, bool configured, bool output, bool logic);

/// What the logic of an output asks for, read from its items' latched states without changing
/// any run-time state; an output without inputs follows its own level.
bool LogicWants(const CGpi& gpi);

/// The per-number tables: the GPI configured under each input and output number, and the state
/// each lamp was last drawn with.
class CLampTable
{
public:
    CLampTable();
    /// The GPIs of the configuration entered by number; `state(output, n)` gives the current
    /// states, which become the last drawn ones (a rebuild shows no lamp as changed).
    template <class State>
    void Rebuild(CMatrix& root, State state)
    {
        Enter(root);
        for (int n = 0; n < kNumbers; ++n)
        {
            m_Drawn[0][static_cast<size_t>(n)] = state(false, n) ? 1 : 0;
            m_Drawn[1][static_cast<size_t>(n)] = state(true, n) ? 1 : 0;
        }
    }
    CGpi* Gpi(bool output, int number) const { return m_Gpis[output][static_cast<size_t>(number)]; }
    /// The lamp for the current state; the state becomes the last drawn one.
    ELamp Draw(bool output, int number, bool state);

private:
    void Enter(CMatrix& root);

    std::vector<CGpi*> m_Gpis[2];
    std::vector<uint8_t> m_Drawn[2];
};

}  // namespace gpi_state
