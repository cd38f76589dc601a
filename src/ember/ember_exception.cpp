/*
 * Turns numeric failure codes into fixed English texts and packs code and text into the exception
 * that callers throw. The one-argument constructor fetches its text from the lookup function; the
 * two-argument constructor takes the caller's text and leaves the lookup aside. The texts are not
 * unique, so a caller that must tell failures apart compares codes.
 */
#include "ember/ember_exception.h"

#include <utility>

// Takes a plain int32_t, so a number outside the enumeration is a valid argument. The result
// points to a string literal, which lives as long as the program and needs no freeing.
const char* GetEmberErrorText(int32_t code)
{
    switch (code) {
    case eeEmber_Eof: return "EOF";
    case eeEmber_NotAContainer: return "Not a container";
    case eeEmber_NonZeroTerminator: return "Non-zero byte in terminator";
    case eeEmber_ZeroOuterLength: return "Zero outer length encountered";
    case eeEmber_TagOctets: return "Number of tag octets out of bounds";
    case eeEmber_LengthOctets: return "Number of length octets out of bounds";
    case eeEmber_UnexpectedTerminator: return "Unexpected terminator";
    case eeEmber_UnexpectedEnd: return "Unexpected end of container";
    case eeEmber_UniversalOuterTag: return "Universal outer tag encountered";
    case eeEmber_PrimitiveOuterTag: return "Primitive outer tag encountered";
    case eeEmber_InvalidType: return "Invalid BER type encountered";
    case eeEmber_NonUniversalInnerTag: return "Non-universal inner tag encountered";
    case eeEmber_IndefinitePrimitive: return "Indefinite length of a primitive element";
    case eeEmber_ValueTooLong: return "Value length out of bounds";
    case eeEmber_FrameTooLong: return "Frame length out of bounds";
    case eeEmber_TooManyNodes: return "Number of nodes out of bounds";
    case eeEmber_TooDeep: return "Nesting depth out of bounds";
    case eeEmber_FrameRestart: return "Frame start inside a frame";
    case eeEmber_OutsideContainer: return "Element outside a container";
    case eeEmber_InvalidBoolean: return "Invalid Boolean encoding";
    // Codes 202 and 203 share one text; only GetCode tells them apart.
    case eeEmber_InvalidInteger:
    case eeEmber_InvalidLong: return "Invalid Integer encoding";
    case eeEmber_InvalidReal: return "Invalid Real encoding";
    case eeEmber_InvalidString: return "Invalid String encoding";
    case eeEmber_InvalidOctetString: return "Invalid OctetString encoding";
    case eeEmber_InvalidObjectIdentifier: return "Invalid ObjectIdentifier encoding";
    case eeEmber_InvalidTime: return "Invalid GeneralizedTime encoding";
    case eeEmber_DuplicateTag: return "A node with the specified tag already exists in this container";
    // Empty rather than null, because the constructor builds a std::string from this result.
    default: return "";
    }
}

CEmber_Exception::CEmber_Exception(int32_t code) : m_Code(code), m_Text(GetEmberErrorText(code)) {}

CEmber_Exception::CEmber_Exception(int32_t code, std::string text) : m_Code(code), m_Text(std::move(text)) {}
