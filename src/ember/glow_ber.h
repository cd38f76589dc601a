// Plain X.690 BER, as Ember+ Glow messages use it: elements with definite or indefinite lengths
// read from a byte stream, and written with definite lengths. (The own tree's encoding in
// ember_ber.h keeps its own rules; REAL contents and INTEGER contents are the same in both.)
//
// The reader does not build an element tree: it collects a top-level element's octets in one
// buffer and checks its headers as they arrive, then the Glow decoder walks the elements in
// place (CBerView). Reader steps, per header:
//
//     header complete? --no--> wait for more octets
//       end-of-contents (00 00) --> closes the innermost indefinite element
//       primitive --> skip its contents (they may still be arriving)
//       constructed --> open it; its first child's header follows
//     a definite element ends when its octets do; the top-level one then goes to the handler.
//
// A header is re-read from its first octet when it arrives in pieces; its faults are found at
// the same octet however the input is cut.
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

/// One BER element: a primitive with its contents, or a constructed one with its children (a
/// message built as a tree, for BerEncode).
struct SBerElement
{
    uint8_t tagClass = eeBerUniversal;
    uint32_t number = 0;
    bool constructed = false;
    std::vector<uint8_t> value;
    std::vector<SBerElement> children;

    bool Is(uint8_t cls, uint32_t n) const { return tagClass == cls && number == n; }

    static SBerElement Primitive(uint8_t cls, uint32_t n, std::vector<uint8_t> contents);
    static SBerElement Constructed(uint8_t cls, uint32_t n, std::vector<SBerElement> children = {});
};

// Primitive contents. The decoders throw CEmber_Exception for contents they cannot hold.
std::vector<uint8_t> BerIntegerContents(int64_t value);
std::vector<uint8_t> BerRealContents(double value);
std::vector<uint8_t> BerOidContents(const std::vector<int32_t>& arcs);
/// Arcs of a RELATIVE-OID (each below 2^31).
std::vector<int32_t> BerDecodeOid(const uint8_t* contents, size_t size);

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

/// One element of a checked buffer (CBerView): its tag, where its contents lie, and where the
/// element after it begins. An indefinite element's contents end before its end-of-contents.
struct SBerTlv
{
    uint8_t tagClass = eeBerUniversal;
    bool constructed = false;
    uint32_t number = 0;
    const uint8_t* contents = nullptr;
    size_t length = 0;
    const uint8_t* next = nullptr;

    bool Is(uint8_t cls, uint32_t n) const { return tagClass == cls && number == n; }
    const uint8_t* end() const { return contents + length; }
};

/// A complete top-level element in one buffer whose structure the stream reader has checked
/// (every length inside its parent, terminators where they belong, the bounds above). Elements
/// are read in place, straight from the octets: no tree is built. Valid while the handler that
/// was given it runs.
class CBerView
{
public:
    /// The children of a constructed element, in order (none for a primitive).
    class Children
    {
    public:
        class iterator
        {
        public:
            const SBerTlv& operator*() const { return m_Current; }
            const SBerTlv* operator->() const { return &m_Current; }
            iterator& operator++()
            {
                m_At = m_Current.next;
                if (m_At != m_End)
                    m_View->At(m_At, m_Current);
                return *this;
            }
            bool operator!=(const iterator& other) const { return m_At != other.m_At; }

        private:
            friend class Children;
            iterator(const CBerView* view, const uint8_t* at, const uint8_t* end);
            const CBerView* m_View;
            const uint8_t* m_At;
            const uint8_t* m_End;
            SBerTlv m_Current;
        };
        iterator begin() const { return {m_View, m_Begin, m_End}; }
        iterator end() const { return {m_View, m_End, m_End}; }
        bool empty() const { return m_Begin == m_End; }

    private:
        friend class CBerView;
        Children(const CBerView* view, const uint8_t* begin, const uint8_t* end)
            : m_View(view), m_Begin(begin), m_End(end) {}
        const CBerView* m_View;
        const uint8_t* m_Begin;
        const uint8_t* m_End;
    };

    /// The top-level element.
    const SBerTlv& Root() const { return m_Root; }
    Children ChildrenOf(const SBerTlv& element) const;
    /// The first child of a constructed element that has contents.
    SBerTlv FirstChild(const SBerTlv& element) const
    {
        SBerTlv child;
        At(element.contents, child);
        return child;
    }
    /// The octets of the whole top-level element.
    const uint8_t* Data() const { return m_Data; }
    size_t Size() const { return m_Size; }

private:
    friend class CBerStreamReader;
    /// An indefinite element: the offsets of its header, of its end-of-contents and of the
    /// octet after that.
    struct SIndefinite
    {
        size_t header;
        size_t end;
        size_t next;
    };
    CBerView(const uint8_t* data, size_t size, const std::vector<SIndefinite>& indefinite);
    /// Reads the element whose header begins at `at` into `tlv`: the short forms Glow mostly
    /// holds here, the others by AtLong. (Filled in place: a copy of a just-written element
    /// would wait on its stores.)
    void At(const uint8_t* at, SBerTlv& tlv) const
    {
        if ((at[0] & 0x1F) == 0x1F || at[1] >= 0x80) {
            AtLong(at, tlv);
            return;
        }
        tlv.tagClass = at[0] & 0xC0;
        tlv.constructed = (at[0] & 0x20) != 0;
        tlv.number = at[0] & 0x1F;
        tlv.contents = at + 2;
        tlv.length = at[1];
        tlv.next = tlv.contents + tlv.length;
    }
    void AtLong(const uint8_t* at, SBerTlv& tlv) const;

    const uint8_t* m_Data;
    size_t m_Size;
    const std::vector<SIndefinite>& m_Indefinite;
    SBerTlv m_Root;
};

/// The byte-fed reader: collects the octets of each top-level element in one buffer, checking
/// its structure as they come, and hands the complete element to the handler as a CBerView.
/// Pieces may be of any size; a piece may end one element and begin the next. Feed throws
/// CEmber_Exception on malformed or oversized input (at the octet that shows it, whatever the
/// pieces); the caller resets it then.
class CBerStreamReader
{
public:
    using Handler = std::function<void(const CBerView&)>;

    explicit CBerStreamReader(Handler handler) : m_Handler(std::move(handler)) {}
    void Feed(const uint8_t* data, size_t length);
    /// Forgets an element in progress.
    void Reset();
    /// True while no element is in progress.
    bool IsIdle() const { return m_Buffer.size() == m_Root; }

private:
    /// An open constructed element.
    struct SOpen
    {
        size_t end;         // offset after its contents; kIndefinite for an indefinite one
        size_t limit;       // end of the innermost definite element around it (or its own)
        size_t indefinite;  // its entry in m_Indefinite when indefinite
    };
    static constexpr size_t kIndefinite = ~size_t{0};

    /// Reads the headers of the octets buffered so far; hands over each element they complete.
    void Scan();
    /// The element in progress is complete (m_Next after its last octet).
    void Deliver();

    Handler m_Handler;
    std::vector<uint8_t> m_Buffer;
    size_t m_Root = 0;   // where the element in progress begins; the offsets below count from it
    size_t m_Next = 0;   // where its next header begins (past the buffer while a value arrives)
    size_t m_Nodes = 0;
    std::vector<SOpen> m_Open;
    std::vector<CBerView::SIndefinite> m_Indefinite;
};
