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
    uint8_t octets[8];
    size_t n = 0;
    for (size_t v = length; v != 0; v >>= 8)
        octets[n++] = static_cast<uint8_t>(v);
    out.push_back(static_cast<uint8_t>(kLongLength | n));
    while (n > 0)
        out.push_back(octets[--n]);
}

}  // namespace glow_ber_detail

const SBerElement* SBerElement::Find(uint8_t cls, uint32_t n) const
{
    for (const SBerElement& child : children)
        if (child.Is(cls, n))
            return &child;
    return nullptr;
}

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

int64_t BerDecodeInteger(const std::vector<uint8_t>& contents)
{
    return EmberDecodeInteger(contents.data(), contents.size(), 8, eeEmber_InvalidLong);
}

double BerDecodeReal(const std::vector<uint8_t>& contents)
{
    return EmberDecodeReal(contents.data(), contents.size());
}

bool BerDecodeBoolean(const std::vector<uint8_t>& contents)
{
    return EmberDecodeBoolean(contents.data(), contents.size());
}

std::vector<int32_t> BerDecodeOid(const std::vector<uint8_t>& contents)
{
    std::vector<int32_t> arcs;
    uint64_t arc = 0;
    bool open = false;
    for (uint8_t octet : contents) {
        arc = (arc << 7) | (octet & 0x7F);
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
    m_Open.push_back({tagAt, m_Out.size()});
    m_Out.push_back(0);
}

void CBerWriter::Close(bool dropWhenEmpty)
{
    using namespace glow_ber_detail;
    const SOpen open = m_Open.back();
    m_Open.pop_back();
    const size_t at = open.lengthAt;
    const size_t length = m_Out.size() - at - 1;
    if (length == 0 && dropWhenEmpty) {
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
    m_Out.insert(m_Out.begin() + static_cast<std::ptrdiff_t>(at + 1), octets, octets + n);
}

void CBerWriter::Primitive(uint8_t cls, uint32_t number, const uint8_t* contents, size_t size)
{
    glow_ber_detail::WriteTag(m_Out, cls, number, false);
    glow_ber_detail::WriteLength(m_Out, size);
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

void CBerStreamReader::Reset()
{
    m_State = eeTag;
    m_Offset = 0;
    m_TagOctets = 0;
    m_LengthOctets = 0;
    m_Nodes = 0;
    m_Value = SBerElement();
    m_Stack.clear();
}

void CBerStreamReader::Feed(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        TakeOctet(data[i]);
}

void CBerStreamReader::TakeOctet(uint8_t octet)
{
    using namespace glow_ber_detail;
    if (++m_Offset > kBerMaxRootOctets)
        Fail(eeEmber_FrameTooLong, "Element length out of bounds");
    switch (m_State) {
    case eeTag:
        if (m_Stack.empty())
            m_Offset = 1;  // a new root begins
        m_TagClass = octet & 0xC0;
        m_TagConstructed = (octet & kConstructedBit) != 0;
        m_TagNumber = octet & kLongTag;
        m_TagOctets = 1;
        m_State = m_TagNumber == kLongTag ? eeTagLong : eeLength;
        if (m_TagNumber == kLongTag)
            m_TagNumber = 0;
        return;
    case eeTagLong:
        if (++m_TagOctets > kMaxTagOctets + 1 || (m_TagNumber >> 25) != 0)
            Fail(eeEmber_TagOctets, "Number of tag octets out of bounds");
        m_TagNumber = (m_TagNumber << 7) | (octet & 0x7F);
        if ((octet & 0x80) == 0)
            m_State = eeLength;
        return;
    case eeLength:
        m_Indefinite = false;
        m_Length = 0;
        if (octet == kLongLength) {
            m_Indefinite = true;
            HeaderDone();
        } else if (octet & kLongLength) {
            m_LengthOctets = octet & 0x7F;
            if (m_LengthOctets > kMaxLengthOctets)
                Fail(eeEmber_LengthOctets, "Number of length octets out of bounds");
            m_State = eeLengthLong;
        } else {
            m_Length = octet;
            HeaderDone();
        }
        return;
    case eeLengthLong:
        m_Length = (m_Length << 8) | octet;
        if (--m_LengthOctets == 0)
            HeaderDone();
        return;
    case eeValue:
        m_Value.value.push_back(octet);
        if (m_Value.value.size() == m_Length) {
            m_State = eeTag;
            m_TagOctets = 0;
            Complete(std::move(m_Value));
            m_Value = SBerElement();
        }
        return;
    }
}

void CBerStreamReader::HeaderDone()
{
    using namespace glow_ber_detail;
    m_State = eeTag;
    m_TagOctets = 0;
    const bool endOfContents = m_TagClass == eeBerUniversal && m_TagNumber == 0 && !m_TagConstructed;
    if (endOfContents) {
        if (m_Indefinite || m_Length != 0 || m_Stack.empty() || m_Stack.back().end != kIndefinite)
            Fail(eeEmber_UnexpectedTerminator, "Unexpected terminator");
        Open done = std::move(m_Stack.back());
        m_Stack.pop_back();
        Complete(std::move(done.element));
        return;
    }
    if (++m_Nodes > kBerMaxNodes)
        Fail(eeEmber_TooManyNodes, "Number of nodes out of bounds");
    if (!m_Indefinite) {
        if (m_Length > kBerMaxRootOctets)
            Fail(eeEmber_FrameTooLong, "Element length out of bounds");
        if (!m_Stack.empty() && m_Stack.back().end != kIndefinite && m_Offset + m_Length > m_Stack.back().end)
            Fail(eeEmber_UnexpectedEnd, "Unexpected end of container");
    }
    if (!m_TagConstructed) {
        if (m_Indefinite)
            Fail(eeEmber_IndefinitePrimitive, "Indefinite length of a primitive element");
        if (m_Length > kBerMaxValueOctets)
            Fail(eeEmber_ValueTooLong, "Value length out of bounds");
        m_Value = SBerElement::Primitive(m_TagClass, m_TagNumber, {});
        if (m_Length == 0) {
            Complete(std::move(m_Value));
            m_Value = SBerElement();
            return;
        }
        m_Value.value.reserve(static_cast<size_t>(m_Length));
        m_State = eeValue;
        return;
    }
    if (m_Stack.size() >= kBerMaxDepth)
        Fail(eeEmber_TooDeep, "Nesting depth out of bounds");
    m_Stack.push_back({SBerElement::Constructed(m_TagClass, m_TagNumber), m_Indefinite ? kIndefinite : m_Offset + m_Length});
    CloseFinishedParents();
}

void CBerStreamReader::Complete(SBerElement&& element)
{
    if (m_Stack.empty()) {
        m_Nodes = 0;
        m_Handler(std::move(element));
        return;
    }
    m_Stack.back().element.children.push_back(std::move(element));
    CloseFinishedParents();
}

void CBerStreamReader::CloseFinishedParents()
{
    while (!m_Stack.empty() && m_Stack.back().end == m_Offset) {
        Open done = std::move(m_Stack.back());
        m_Stack.pop_back();
        if (m_Stack.empty()) {
            m_Nodes = 0;
            m_Handler(std::move(done.element));
            return;
        }
        m_Stack.back().element.children.push_back(std::move(done.element));
    }
}
