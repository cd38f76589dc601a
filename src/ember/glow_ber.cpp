/*
 * Writes BER elements into byte vectors, and checks BER arriving as a stream before handing it on
 * in place. For writing, BerEncode walks an element tree and drives CBerWriter, whose Open and
 * Close calls must pair up. For reading, Feed appends octets, Scan steps over the headers with a
 * stack of open elements, and Deliver passes a finished top-level element to the handler as a
 * CBerView. The view relies on Scan's checks and on the table of indefinite elements Scan filled,
 * so it reads headers again without testing them.
 */
#include "ember/glow_ber.h"

#include <algorithm>

#include "ember/ember_ber.h"
#include "ember/ember_exception.h"

namespace glow_ber_detail {

constexpr uint8_t kConstructedBit = 0x20;
constexpr uint8_t kLongTag = 0x1F;
constexpr uint8_t kLongLength = 0x80;
constexpr size_t kMaxTagOctets = 5;     // a 32-bit number in base 128
constexpr size_t kMaxLengthOctets = 8;

[[noreturn]] void Fail(int32_t code, const char* text)
{
    throw CEmber_Exception(code, text);
}

void WriteTag(std::vector<uint8_t>& out, uint8_t cls, uint32_t number, bool constructed)
{
    uint8_t octets[8];
    const size_t n = EmberWriteTag(octets, cls, number, constructed);
    out.insert(out.end(), octets, octets + n);
}

void WriteLength(std::vector<uint8_t>& out, size_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
        return;
    }
    // Octets are collected lowest first and pushed in reverse, because BER puts the highest first:
    // 300 gives 82 01 2C.
    uint8_t octets[8];
    size_t n = 0;
    for (size_t v = length; v != 0; v >>= 8)
        octets[n++] = static_cast<uint8_t>(v);
    out.push_back(static_cast<uint8_t>(kLongLength | n));
    while (n > 0)
        out.push_back(octets[--n]);
}

}  // namespace glow_ber_detail

SBerElement SBerElement::Primitive(uint8_t cls, uint32_t n, std::vector<uint8_t> contents)
{
    SBerElement element;
    element.tagClass = cls;
    element.number = n;
    element.value = std::move(contents);
    return element;
}

SBerElement SBerElement::Constructed(uint8_t cls, uint32_t n, std::vector<SBerElement> children)
{
    SBerElement element;
    element.tagClass = cls;
    element.number = n;
    element.constructed = true;
    element.children = std::move(children);
    return element;
}

std::vector<uint8_t> BerIntegerContents(int64_t value)
{
    uint8_t octets[8];
    return {octets, octets + EmberEncodeInteger(octets, value)};
}

std::vector<uint8_t> BerRealContents(double value)
{
    uint8_t octets[kEmberMaxRealOctets];
    return {octets, octets + EmberEncodeReal(octets, value)};
}

std::vector<uint8_t> BerOidContents(const std::vector<int32_t>& arcs)
{
    std::vector<uint8_t> out;
    for (int32_t arc : arcs) {
        uint8_t octets[5];
        const size_t n = EmberWriteBase128(octets, static_cast<uint32_t>(arc));
        out.insert(out.end(), octets, octets + n);
    }
    return out;
}

std::vector<int32_t> BerDecodeOid(const uint8_t* contents, size_t size)
{
    std::vector<int32_t> arcs;
    uint64_t arc = 0;
    bool open = false;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t octet = contents[i];
        // Each octet adds seven bits, and a set top bit says another follows: 81 48 gives (1 << 7)
        // | 0x48 = 200.
        arc = (arc << 7) | (octet & 0x7F);
        // Testing after each octet keeps the 64-bit accumulator below 2^38, so it cannot wrap
        // however long the arc is.
        if (arc > 0x7FFFFFFF)
            glow_ber_detail::Fail(eeEmber_InvalidObjectIdentifier, "RELATIVE-OID arc out of range");
        open = (octet & 0x80) != 0;
        if (!open) {
            arcs.push_back(static_cast<int32_t>(arc));
            arc = 0;
        }
    }
    if (open)
        glow_ber_detail::Fail(eeEmber_InvalidObjectIdentifier, "RELATIVE-OID cut inside an arc");
    return arcs;
}

void BerEncode(const SBerElement& element, std::vector<uint8_t>& out)
{
    CBerWriter writer(out);
    // A lambda has no name to recurse by, so it receives itself as an argument. One writer serves
    // the whole tree, and its stack of open elements follows the recursion.
    const auto write = [&writer](const SBerElement& e, const auto& self) -> void {
        if (!e.constructed) {
            writer.Primitive(e.tagClass, e.number, e.value.data(), e.value.size());
            return;
        }
        writer.Open(e.tagClass, e.number);
        for (const SBerElement& child : e.children)
            self(child, self);
        writer.Close();
    };
    write(element, write);
}

// ---- writer --------------------------------------------------------------------------------

void CBerWriter::Open(uint8_t cls, uint32_t number)
{
    const size_t tagAt = m_Out.size();
    glow_ber_detail::WriteTag(m_Out, cls, number, true);
    // Offsets are kept instead of pointers because later writes may reallocate the vector.
    m_Open.push_back({tagAt, m_Out.size()});
    m_Out.push_back(0);
}

void CBerWriter::Close(bool dropWhenEmpty)
{
    using namespace glow_ber_detail;
    // Needs an open element, since back() on an empty stack is undefined.
    const SOpen open = m_Open.back();
    m_Open.pop_back();
    const size_t at = open.lengthAt;
    const size_t length = m_Out.size() - at - 1;
    if (length == 0 && dropWhenEmpty) {
        // Cutting back to the tag removes the tag and the length octet together, so an enclosing
        // element measures its length without them.
        m_Out.resize(open.tagAt);
        return;
    }
    if (length < kLongLength) {
        m_Out[at] = static_cast<uint8_t>(length);
        return;
    }
    uint8_t octets[8];
    size_t n = 0;
    for (size_t v = length; v != 0; v >>= 8)
        octets[n++] = static_cast<uint8_t>(v);
    std::reverse(octets, octets + n);
    m_Out[at] = static_cast<uint8_t>(kLongLength | n);
    // The reserved octet already holds the length count, so only the n length octets are inserted,
    // moving the contents up. Elements still open have smaller offsets, which stay right. For 300
    // content octets, 82 stands at `at` and 01 2C follow it.
    m_Out.insert(m_Out.begin() + static_cast<std::ptrdiff_t>(at + 1), octets, octets + n);
}

void CBerWriter::Primitive(uint8_t cls, uint32_t number, const uint8_t* contents, size_t size)
{
    glow_ber_detail::WriteTag(m_Out, cls, number, false);
    glow_ber_detail::WriteLength(m_Out, size);
    // The contents must not lie in the output vector itself, which may move as it grows.
    m_Out.insert(m_Out.end(), contents, contents + size);
}

void CBerWriter::Integer(int64_t value)
{
    uint8_t octets[8];
    Primitive(eeBerUniversal, eeBerInteger, octets, EmberEncodeInteger(octets, value));
}

void CBerWriter::Real(double value)
{
    uint8_t octets[kEmberMaxRealOctets];
    Primitive(eeBerUniversal, eeBerReal, octets, EmberEncodeReal(octets, value));
}

void CBerWriter::Boolean(bool value)
{
    const uint8_t octet = value ? 0xFF : 0x00;
    Primitive(eeBerUniversal, eeBerBoolean, &octet, 1);
}

void CBerWriter::Utf8(const std::string& text)
{
    Primitive(eeBerUniversal, eeBerUtf8String, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void CBerWriter::RelativeOid(const std::vector<int32_t>& arcs)
{
    // Room for 32 arcs at five octets each, the most a 32-bit value takes in base 128. Longer
    // lists go through a heap vector below.
    uint8_t octets[5 * 32];
    if (arcs.size() <= 32) {
        size_t n = 0;
        for (int32_t arc : arcs)
            n += EmberWriteBase128(octets + n, static_cast<uint32_t>(arc));
        Primitive(eeBerUniversal, eeBerRelativeOid, octets, n);
        return;
    }
    const std::vector<uint8_t> contents = BerOidContents(arcs);
    Primitive(eeBerUniversal, eeBerRelativeOid, contents.data(), contents.size());
}

// ---- reader --------------------------------------------------------------------------------

namespace glow_ber_detail {

struct SHeader
{
    uint8_t tagClass;
    bool constructed;
    uint32_t number;
    bool indefinite;
    // Stays 0 for an indefinite element, so `indefinite` has to be tested before this is used.
    uint64_t length;
    size_t size;  // octets of the tag and the length
};

/// Reads the header at `at` from the `available` octets; false while it needs more. A fault
/// throws as soon as the octet that shows it is there.
bool ReadHeader(const uint8_t* at, size_t available, SHeader& h)
{
    // When this returns false, `h` may be partly filled and must not be used.
    if (available == 0)
        return false;
    h.tagClass = at[0] & 0xC0;
    h.constructed = (at[0] & kConstructedBit) != 0;
    h.number = at[0] & kLongTag;
    size_t i = 1;
    if (h.number == kLongTag) {
        h.number = 0;
        // The starting 0x80 forces a first pass; after that the octet just read decides. BF 81 48
        // goes through 1 to 200.
        for (uint8_t octet = 0x80; octet & 0x80; ++i) {
            if (i >= available)
                return false;
            // Allows five number octets, and refuses a number whose next shift by seven would lose
            // top bits. The count also stops a run of 0x80 octets, which would leave the number at
            // 0.
            if (i + 1 > kMaxTagOctets + 1 || (h.number >> 25) != 0)
                Fail(eeEmber_TagOctets, "Number of tag octets out of bounds");
            octet = at[i];
            h.number = (h.number << 7) | (octet & 0x7F);
        }
    }
    if (i >= available)
        return false;
    const uint8_t first = at[i++];
    h.indefinite = first == kLongLength;
    h.length = first & kLongLength ? 0 : first;
    if ((first & kLongLength) && !h.indefinite) {
        const size_t n = first & 0x7F;
        // Eight octets just fill the 64-bit length. A larger count is refused at once, without
        // waiting for the octets it announces.
        if (n > kMaxLengthOctets)
            Fail(eeEmber_LengthOctets, "Number of length octets out of bounds");
        if (available - i < n)
            return false;
        for (const size_t last = i + n; i < last; ++i)
            h.length = (h.length << 8) | at[i];
    }
    h.size = i;
    return true;
}

bool IsEndOfContents(const SHeader& h)
{
    // The length is left out on purpose: Scan refuses this tag with a nonzero or indefinite length
    // as a misplaced terminator, not as an ordinary element.
    return h.tagClass == eeBerUniversal && h.number == 0 && !h.constructed;
}

}  // namespace glow_ber_detail

CBerView::CBerView(const uint8_t* data, size_t size, const std::vector<SIndefinite>& indefinite)
    : m_Data(data), m_Size(size), m_Indefinite(indefinite)
{
    // Reading the root may need the table of indefinite elements. That table is held by reference
    // and has to outlive the view.
    At(data, m_Root);
}

void CBerView::AtLong(const uint8_t* at, SBerTlv& tlv) const
{
    glow_ber_detail::SHeader h;
    // The result can be ignored because Scan has already read this header in full.
    glow_ber_detail::ReadHeader(at, static_cast<size_t>(m_Data + m_Size - at), h);
    tlv.tagClass = h.tagClass;
    tlv.constructed = h.constructed;
    tlv.number = h.number;
    tlv.contents = at + h.size;
    if (!h.indefinite) {
        tlv.length = static_cast<size_t>(h.length);
        tlv.next = tlv.contents + tlv.length;
        return;
    }
    const size_t header = static_cast<size_t>(at - m_Data);
    // Scan appends entries in the order the headers come, so the table is sorted by header offset
    // and a binary search finds the element's own entry.
    const auto found = std::lower_bound(m_Indefinite.begin(), m_Indefinite.end(), header,
                                        [](const SIndefinite& e, size_t offset) { return e.header < offset; });
    // For 30 80 02 01 05 00 00 at offset 0, the header takes 2 octets, `end` is 5 and `next` is 7,
    // so the length is 3 and the terminator is left out.
    tlv.length = found->end - (header + h.size);
    tlv.next = m_Data + found->next;
}

CBerView::Children CBerView::ChildrenOf(const SBerTlv& element) const
{
    // Equal begin and end make an empty range, so a primitive's value is not read as headers.
    if (!element.constructed)
        return {this, element.contents, element.contents};
    return {this, element.contents, element.end()};
}

CBerView::Children::iterator::iterator(const CBerView* view, const uint8_t* at, const uint8_t* end)
    : m_View(view), m_At(at), m_End(end)
{
    // At the end there is no header to read; reading one there could run past the buffer.
    if (m_At != m_End)
        m_View->At(m_At, m_Current);
}

void CBerStreamReader::Reset()
{
    m_Buffer.clear();
    m_Root = 0;
    m_Next = 0;
    m_Nodes = 0;
    m_Open.clear();
    m_Indefinite.clear();
}

void CBerStreamReader::Feed(const uint8_t* data, size_t length)
{
    // In pieces, so a peer's endless element is refused before much more than the bound is held.
    constexpr size_t kPiece = size_t{1} << 20;
    while (length > 0) {
        const size_t n = std::min(length, kPiece);
        m_Buffer.insert(m_Buffer.end(), data, data + n);
        data += n;
        length -= n;
        Scan();
        // Forget the delivered elements; a large buffer is given back once it is empty.
        m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(m_Root));
        // m_Next and the offsets in the open stack count from m_Root, so they stay right after the
        // erase.
        m_Root = 0;
        if (m_Buffer.empty() && m_Buffer.capacity() > kPiece)
            std::vector<uint8_t>().swap(m_Buffer);
    }
}

void CBerStreamReader::Scan()
{
    using namespace glow_ber_detail;
    for (;;) {
        const size_t size = m_Buffer.size() - m_Root;
        if (m_Next > size)
            break;  // a value still arriving
        // Nested elements may end at the same octet: in 30 05 30 03 02 01 07 both sequences end at
        // offset 7 and are popped together. This must come before the next header is read, or that
        // header would be taken for a child.
        while (!m_Open.empty() && m_Open.back().end == m_Next)
            m_Open.pop_back();
        // An empty stack alone could also mean that nothing has begun; m_Next above 0 tells a
        // finished element from that.
        if (m_Open.empty() && m_Next > 0) {
            Deliver();
            continue;
        }
        SHeader h;
        if (!ReadHeader(m_Buffer.data() + m_Root + m_Next, size - m_Next, h))
            break;
        const size_t contents = m_Next + h.size;
        // Every element lies inside the innermost definite one around it, an indefinite one
        // included (its header here, its contents as they come).
        const size_t limit = m_Open.empty() ? kIndefinite : m_Open.back().limit;
        // The length is compared with the room left because contents + length could wrap. The
        // first test keeps the subtraction from going below zero. With limit 7 and contents at 6,
        // a length of 2 fails.
        if (contents > limit || (!h.indefinite && h.length > limit - contents))
            Fail(eeEmber_UnexpectedEnd, "Unexpected end of container");
        if (IsEndOfContents(h)) {
            if (h.indefinite || h.length != 0 || m_Open.empty() || m_Open.back().end != kIndefinite)
                Fail(eeEmber_UnexpectedTerminator, "Unexpected terminator");
            // The stored index is needed because elements nested inside may have appended entries
            // since this one was opened.
            CBerView::SIndefinite& closed = m_Indefinite[m_Open.back().indefinite];
            closed.end = m_Next;
            closed.next = contents;
            m_Open.pop_back();
            m_Next = contents;
            continue;
        }
        if (++m_Nodes > kBerMaxNodes)
            Fail(eeEmber_TooManyNodes, "Number of nodes out of bounds");
        // Bounding the length here keeps the additions to `contents` below from overflowing.
        if (!h.indefinite && h.length > kBerMaxRootOctets)
            Fail(eeEmber_FrameTooLong, "Element length out of bounds");
        if (!h.constructed) {
            if (h.indefinite)
                Fail(eeEmber_IndefinitePrimitive, "Indefinite length of a primitive element");
            if (h.length > kBerMaxValueOctets)
                Fail(eeEmber_ValueTooLong, "Value length out of bounds");
            // This may point past the buffered octets; the loop then stops at its first test until
            // the value has arrived.
            m_Next = contents + static_cast<size_t>(h.length);
            continue;
        }
        if (m_Open.size() >= kBerMaxDepth)
            Fail(eeEmber_TooDeep, "Nesting depth out of bounds");
        if (h.indefinite) {
            // An indefinite element has no end of its own yet, so it passes on the limit around
            // it. Its table index is taken before the entry is appended.
            m_Open.push_back({kIndefinite, limit, m_Indefinite.size()});
            m_Indefinite.push_back({m_Next, 0, 0});
        } else {
            const size_t end = contents + static_cast<size_t>(h.length);
            m_Open.push_back({end, end, 0});
        }
        m_Next = contents;
    }
    // Catches an indefinite element that never ends, since no single length in it need exceed the
    // bound.
    if (m_Buffer.size() - m_Root > kBerMaxRootOctets)
        glow_ber_detail::Fail(eeEmber_FrameTooLong, "Element length out of bounds");
}

void CBerStreamReader::Deliver()
{
    // Counts the headers too, so a root whose contents are exactly at the bound is still refused
    // here.
    if (m_Next > kBerMaxRootOctets)
        glow_ber_detail::Fail(eeEmber_FrameTooLong, "Element length out of bounds");
    // The reader is ready for the next element before the handler runs, so a handler that
    // throws leaves it consistent.
    std::vector<CBerView::SIndefinite> indefinite;
    indefinite.swap(m_Indefinite);
    // Must be built before m_Root and m_Next change, as it takes its start and size from them.
    const CBerView view(m_Buffer.data() + m_Root, m_Next, indefinite);
    m_Root += m_Next;
    m_Next = 0;
    m_Nodes = 0;
    // The view points into m_Buffer, so the handler must not call Feed or Reset on this reader.
    m_Handler(view);
    // Gives the table's storage back for reuse. If the handler throws, this is skipped and
    // m_Indefinite simply stays empty.
    indefinite.clear();
    m_Indefinite.swap(indefinite);
}
