// Plain X.690 BER, as Ember+ Glow messages use it: elements with definite or indefinite lengths
// read from a byte stream, and written with definite lengths. (The own tree's encoding in
// ember_ber.h keeps its own rules; REAL contents and INTEGER contents are the same in both.)
//
// Reader states, per octet:
//
//     tag --long form--> tag (more) --> length --long form--> length (more)
//       length known: primitive --> value --> element done
//                     constructed --> tag of the first child (or done when empty)
//     00 00 inside an indefinite element ends it; a definite element ends when its octets do.
//
// A top-level element that completes goes to the handler, and the reader reads on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// Tag classes as they sit in the first tag octet.
enum EBerClass : uint8_t
{
    eeBerUniversal = 0x00,
    eeBerApplication = 0x40,
    eeBerContext = 0x80,
    eeBerPrivate = 0xC0,
};

/// Universal type numbers used by Glow.
enum EBerUniversal : uint32_t
{
    eeBerBoolean = 1,
    eeBerInteger = 2,
    eeBerOctetString = 4,
    eeBerNull = 5,
    eeBerReal = 9,
    eeBerUtf8String = 12,
    eeBerRelativeOid = 13,
    eeBerSequence = 16,
    eeBerSet = 17,
};

/// Bounds of what one received top-level element may hold (those of the own-tree reader).
inline constexpr size_t kBerMaxValueOctets = size_t{1} << 20;
inline constexpr size_t kBerMaxRootOctets = size_t{16} << 20;
inline constexpr size_t kBerMaxNodes = 200'000;
inline constexpr size_t kBerMaxDepth = 128;

/// One BER element: a primitive with its contents, or a constructed one with its children.
struct SBerElement
{
    uint8_t tagClass = eeBerUniversal;
    uint32_t number = 0;
    bool constructed = false;
    std::vector<uint8_t> value;
    std::vector<SBerElement> children;

    bool Is(uint8_t cls, uint32_t n) const { return tagClass == cls && number == n; }
    /// The first child with that tag, or null.
    const SBerElement* Find(uint8_t cls, uint32_t n) const;

    static SBerElement Primitive(uint8_t cls, uint32_t n, std::vector<uint8_t> contents);
    static SBerElement Constructed(uint8_t cls, uint32_t n, std::vector<SBerElement> children = {});
};

// Primitive contents. The decoders throw CEmber_Exception for contents they cannot hold.
std::vector<uint8_t> BerIntegerContents(int64_t value);
std::vector<uint8_t> BerRealContents(double value);
std::vector<uint8_t> BerOidContents(const std::vector<int32_t>& arcs);
int64_t BerDecodeInteger(const std::vector<uint8_t>& contents);
double BerDecodeReal(const std::vector<uint8_t>& contents);
bool BerDecodeBoolean(const std::vector<uint8_t>& contents);
/// Arcs of a RELATIVE-OID (each below 2^31).
std::vector<int32_t> BerDecodeOid(const std::vector<uint8_t>& contents);

/// Appends the element with definite lengths (shortest forms).
void BerEncode(const SBerElement& element, std::vector<uint8_t>& out);

/// Writes BER straight into a byte vector, definite lengths in their shortest forms: a
/// constructed element is opened, its contents written, and its length filled in when it is
/// closed (a long length makes room for itself then, one move of the contents).
class CBerWriter
{
public:
    explicit CBerWriter(std::vector<uint8_t>& out) : m_Out(out) {}
    void Open(uint8_t cls, uint32_t number);
    /// Closes the innermost open element; with `dropWhenEmpty` an element that holds nothing is
    /// taken out again, as if it had never been opened.
    void Close(bool dropWhenEmpty = false);
    void Primitive(uint8_t cls, uint32_t number, const uint8_t* contents, size_t size);
    void Integer(int64_t value);
    void Real(double value);
    void Boolean(bool value);
    void Utf8(const std::string& text);
    void RelativeOid(const std::vector<int32_t>& arcs);

private:
    std::vector<uint8_t>& m_Out;
    struct SOpen
    {
        size_t tagAt;     // where the element's tag begins
        size_t lengthAt;  // its one-octet length, filled in at the close
    };
    std::vector<SOpen> m_Open;
};

/// The byte-fed reader. Feed throws CEmber_Exception on malformed or oversized input; the
/// caller resets it then.
class CBerStreamReader
{
public:
    using Handler = std::function<void(SBerElement&&)>;

    explicit CBerStreamReader(Handler handler) : m_Handler(std::move(handler)) {}
    void Feed(const uint8_t* data, size_t length);
    /// Forgets an element in progress.
    void Reset();
    /// True while no element is in progress.
    bool IsIdle() const { return m_Stack.empty() && m_State == eeTag && m_TagOctets == 0; }

private:
    enum EState : uint8_t
    {
        eeTag,
        eeTagLong,
        eeLength,
        eeLengthLong,
        eeValue,
    };
    struct Open
    {
        SBerElement element;
        uint64_t end;  // offset after its last octet; kIndefinite for an indefinite one
    };
    static constexpr uint64_t kIndefinite = ~uint64_t{0};

    void TakeOctet(uint8_t octet);
    void HeaderDone();
    /// The element is complete: into its parent, or to the handler.
    void Complete(SBerElement&& element);
    void CloseFinishedParents();

    Handler m_Handler;
    EState m_State = eeTag;
    uint64_t m_Offset = 0;      // octets taken since the root began
    uint8_t m_TagClass = 0;
    bool m_TagConstructed = false;
    uint32_t m_TagNumber = 0;
    size_t m_TagOctets = 0;
    uint64_t m_Length = 0;
    size_t m_LengthOctets = 0;
    bool m_Indefinite = false;
    size_t m_Nodes = 0;
    SBerElement m_Value;        // the primitive being read
    std::vector<Open> m_Stack;
};
