/*
 * Implements the leaf side of the Ember tree plus the child iteration and description text shared
 * by all nodes. Each leaf's constructor converts its value to octets and calls SetEncoding, or
 * SetPrefix when the contents stay in a member of the leaf. Encode later only copies: the stored
 * octets first, then whatever GetContents supplies. Child operations on a leaf throw, while
 * iterating over one just yields null. Dump wraps the text from WriteValueText, which is built
 * from the stored value and not from the encoded octets.
 */
#include "ember/ember_node.h"

#include <cinttypes>
#include <cstring>

#include "core/cx_time.h"
#include "ember/ember_ber.h"
#include "ember/ember_exception.h"
#include "platform/text_encoding.h"

namespace ember_node_detail {

// The noreturn attribute lets the non-void overrides below end in this call without a return
// statement.
[[noreturn]] void ThrowNotAContainer()
{
    throw CEmber_Exception(eeEmber_NotAContainer);
}

}  // namespace ember_node_detail

// --- CEmber_Node -----------------------------------------------------------------------------

CEmber_Node* CEmber_Node::GetNextChild(EMBER_POSITION& position) const
{
    CEmber_Node* child = GetChildAt(position);
    // Positions count from 1, and 0 ends the walk. With two children, position 1 yields the first
    // and becomes 2; position 2 yields the second and becomes 0. The null test comes first because
    // GetChildList throws on a leaf.
    position = child && position < GetChildList().size() ? position + 1 : 0;
    return child;
}

CEmber_Node* CEmber_Node::GetChildAt(EMBER_POSITION position) const
{
    // IsContainer must be asked before GetChildList, so that a leaf gives null here instead of an
    // exception.
    if (position == 0 || !IsContainer())
        return nullptr;
    const CEmber_NodeList& list = GetChildList();
    return position <= list.size() ? list[position - 1].get() : nullptr;
}

std::string CEmber_Node::Describe() const
{
    std::string text;
    DescribeTo(text);
    return text;
}

void CEmber_Node::DescribeTo(std::string& text) const
{
    // Assigns, so earlier contents of `text` are replaced, not appended to.
    text = "Tag: " + m_Tag.ToText() + " Type: " + std::to_string(GetType()) + ", " + GetEmberTypeName(GetType());
}

// --- CEmber_Leaf -----------------------------------------------------------------------------

void CEmber_Leaf::SetEncoding(const uint8_t* contents, size_t count)
{
    // T, count + 2, type, count, contents: both lengths in one octet (contents of at most 20).
    uint8_t* out = m_Encoded;
    // GetType is virtual, so this must run from the constructor of a class that already overrides
    // it, not from CEmber_Leaf's own. The outer length covers the type octet, the inner length
    // octet and the contents: a boolean has count 1 and outer length 3.
    out += EmberWriteTag(out, GetTagClass(), GetTagNumber(), true);
    *out++ = static_cast<uint8_t>(count + 2);
    out += EmberWriteTypeTag(out, GetType(), false);
    *out++ = static_cast<uint8_t>(count);
    if (count)
        std::memcpy(out, contents, count);
    m_EncodedLength = static_cast<uint8_t>(out + count - m_Encoded);
}

void CEmber_Leaf::SetPrefix(size_t count)
{
    // T, L1, type, L2 with L2 = count and L1 = 1 + (octets of L2) + L2.
    uint8_t inner[kEmberMaxLengthOctets];
    // The inner length is written to a scratch buffer first, because the outer length precedes it
    // in the output and depends on how many octets it takes. If a count of 200 needs two octets,
    // L1 is 1 + 2 + 200 = 203.
    const size_t innerOctets = EmberWriteLength(inner, static_cast<int64_t>(count));
    uint8_t* out = m_Encoded;
    out += EmberWriteTag(out, GetTagClass(), GetTagNumber(), true);
    out += EmberWriteLength(out, static_cast<int64_t>(1 + innerOctets + count));
    out += EmberWriteTypeTag(out, GetType(), false);
    std::memcpy(out, inner, innerOctets);
    // Covers the prefix only. GetEncodedLength adds GetContentsLength, so `count` must equal that
    // length and the contents must not change size afterwards.
    m_EncodedLength = static_cast<uint8_t>(out + innerOctets - m_Encoded);
}

void CEmber_Leaf::Encode(CEmber_Output& out) const
{
    out.Write(m_Encoded, m_EncodedLength);
    if (const size_t n = GetContentsLength())
        out.Write(GetContents(), n);
}

bool CEmber_Leaf::DeleteChild(uint8_t, uint32_t)
{
    ember_node_detail::ThrowNotAContainer();
}

bool CEmber_Leaf::RemoveChild(CEmber_Node*)
{
    ember_node_detail::ThrowNotAContainer();
}

CEmber_Node* CEmber_Leaf::DetachChild(uint8_t, uint32_t)
{
    ember_node_detail::ThrowNotAContainer();
}

CEmber_Node* CEmber_Leaf::FindChild(uint8_t, uint32_t) const
{
    ember_node_detail::ThrowNotAContainer();
}

const CEmber_NodeList& CEmber_Leaf::GetChildList() const
{
    ember_node_detail::ThrowNotAContainer();
}

// Throws before touching the node, so the caller still owns it.
void CEmber_Leaf::InsertChild(CEmber_Node*, bool)
{
    ember_node_detail::ThrowNotAContainer();
}

void CEmber_Leaf::Dump(CEmber_StringBuilder& out, int depth) const
{
    const std::string tag = GetTag().ToText();
    // The "%*s" with an empty string pads to the given width: depth 3 gives six blanks.
    out.AppendFormat("%*s<%s type=\"%s\">", 2 * depth, "", tag.c_str(), GetEmberTypeName(GetType()).c_str());
    WriteValueText(out);
    out.AppendFormat("</%s>\r\n", tag.c_str());
}

// --- leaves ----------------------------------------------------------------------------------

CEmber_Leaf_Boolean::CEmber_Leaf_Boolean(uint8_t tagClass, uint32_t number, bool value)
    : CEmber_Leaf(tagClass, number), m_Value(value)
{
    const uint8_t contents = value ? 0xFF : 0x00;
    SetEncoding(&contents, 1);
}

void CEmber_Leaf_Boolean::WriteValueText(CEmber_StringBuilder& out) const
{
    out.Append(m_Value ? "true" : "false");
}

CEmber_Leaf_Integer::CEmber_Leaf_Integer(uint8_t tagClass, uint32_t number, int32_t value)
    : CEmber_Leaf_IntegerBase(tagClass, number), m_Value(value)
{
    // Eight octets hold any 64-bit two's complement value, so a 32-bit one fits as well.
    uint8_t contents[8];
    SetEncoding(contents, EmberEncodeInteger(contents, value));
}

void CEmber_Leaf_Integer::WriteValueText(CEmber_StringBuilder& out) const
{
    out.AppendFormat("%d", m_Value);
}

CEmber_Leaf_Long::CEmber_Leaf_Long(uint8_t tagClass, uint32_t number, int64_t value)
    : CEmber_Leaf_IntegerBase(tagClass, number), m_Value(value)
{
    uint8_t contents[8];
    SetEncoding(contents, EmberEncodeInteger(contents, value));
}

void CEmber_Leaf_Long::WriteValueText(CEmber_StringBuilder& out) const
{
    out.AppendFormat("%" PRId64, m_Value);
}

CEmber_Leaf_Real::CEmber_Leaf_Real(uint8_t tagClass, uint32_t number, double value)
    : CEmber_Leaf(tagClass, number), m_Value(value)
{
    uint8_t contents[kEmberMaxRealOctets];
    SetEncoding(contents, EmberEncodeReal(contents, value));
}

void CEmber_Leaf_Real::WriteValueText(CEmber_StringBuilder& out) const
{
    // Prints six decimals, so 0.0000001 shows as 0.000000 although the leaf holds the full double.
    out.AppendFormat("%f", m_Value);
}

CEmber_Leaf_String::CEmber_Leaf_String(uint8_t tagClass, uint32_t number, std::optional<std::string_view> text)
    : CEmber_Leaf(tagClass, number)
{
    if (text) {
        m_Text.emplace(*text);
        m_CodePage = platform::Utf8ToCp1252(*text);
        m_CodePage.push_back('\0');
    }
    // Must follow the conversion, since the prefix carries the final size: no text gives 0, an
    // empty text 1 and "abc" 4.
    SetPrefix(m_CodePage.size());
}

CEmber_Leaf_String* CEmber_Leaf_String::FromCodePage(uint8_t tagClass, uint32_t number, const uint8_t* data,
                                                     size_t count)
{
    // No octets at all means no text, whereas a lone zero octet gives an empty text. The caller
    // owns the returned leaf.
    if (count == 0)
        return new CEmber_Leaf_String(tagClass, number, std::nullopt);
    const auto* chars = reinterpret_cast<const char*>(data);
    // strnlen stops at `count` when the data has no zero octet. Octets after the first zero are
    // dropped, so the new leaf may encode shorter than what was received.
    const std::string_view bytes(chars, strnlen(chars, count));
    return new CEmber_Leaf_String(tagClass, number, platform::Cp1252ToUtf8(bytes));
}

const std::string& CEmber_Leaf_String::GetText() const
{
    // Static, so the returned reference stays valid after the call.
    static const std::string kNone;
    return m_Text ? *m_Text : kNone;
}

void CEmber_Leaf_String::WriteValueText(CEmber_StringBuilder& out) const
{
    out.Append(m_Text ? std::string_view(*m_Text) : std::string_view("{null}"));
}

CEmber_Leaf_ByteArray::CEmber_Leaf_ByteArray(uint8_t tagClass, uint32_t number, const uint8_t* data, size_t count)
    : CEmber_Leaf(tagClass, number), m_Bytes(data, data + count)
{
    SetPrefix(m_Bytes.size());
}

void CEmber_Leaf_ByteArray::WriteValueText(CEmber_StringBuilder& out) const
{
    // Upper-case hex pairs, 32 bytes a line, each line ending in CR LF.
    static const char kDigits[] = "0123456789ABCDEF";
    std::string line;
    for (size_t i = 0; i < m_Bytes.size(); ++i) {
        line += kDigits[m_Bytes[i] >> 4];
        line += kDigits[m_Bytes[i] & 15];
        if (i % 32 == 31) {
            line += "\r\n";
            out.Append(line);
            line.clear();
        }
    }
    // Writes the unfinished last line: 40 bytes give one line of 64 digits and one of 16. Exactly
    // 32 bytes were already written in the loop and add nothing here, while an empty array still
    // gives one bare CR LF.
    if (!line.empty() || m_Bytes.empty())
        out.Append(line + "\r\n");
}

CEmber_Leaf_ObjectIdentifier::CEmber_Leaf_ObjectIdentifier(uint8_t tagClass, uint32_t number, uint64_t value)
    : CEmber_Leaf(tagClass, number), m_Value(value)
{
    // Each 32-bit arc needs at most five octets at seven bits per octet, so two arcs fit in ten.
    uint8_t contents[10];
    SetEncoding(contents, EmberEncodeObjectIdentifier(contents, value));
}

void CEmber_Leaf_ObjectIdentifier::WriteValueText(CEmber_StringBuilder& out) const
{
    out.AppendFormat("%016" PRIX64, m_Value);
}

CEmber_Leaf_Time::CEmber_Leaf_Time(uint8_t tagClass, uint32_t number, uint64_t fileTime)
    : CEmber_Leaf(tagClass, number), m_Value(fileTime)
{
    const std::string text = EmberFormatTime(fileTime);
    // SetEncoding copies the characters into the leaf, so the local string may go away afterwards.
    SetEncoding(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void CEmber_Leaf_Time::WriteValueText(CEmber_StringBuilder& out) const
{
    const CxTimeFields f = CxTime(m_Value).ToFields();
    out.AppendFormat("%04d-%02d-%02dT%02d:%02d:%02d.%dZ", f.year, f.month, f.day, f.hour, f.minute, f.second,
                     f.millisecond);
}
