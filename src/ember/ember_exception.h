// CEmber_Exception: the one error type of the own Ember+ tree (model, value decoders, readers).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

/// Failure codes with their texts. The model raises 1, 3 and 1001; the readers the 100s and
/// 200s. 111 to 115 bound what a peer can make the reader hold.
enum EEmberError : int32_t
{
    eeEmber_Eof = 1,                        // "EOF"
    eeEmber_NotAContainer = 3,              // "Not a container"
    eeEmber_NonZeroTerminator = 101,        // "Non-zero byte in terminator"
    eeEmber_ZeroOuterLength = 102,          // "Zero outer length encountered"
    eeEmber_TagOctets = 103,                // "Number of tag octets out of bounds"
    eeEmber_LengthOctets = 104,             // "Number of length octets out of bounds"
    eeEmber_UnexpectedTerminator = 105,     // "Unexpected terminator"
    eeEmber_UnexpectedEnd = 106,            // "Unexpected end of container"
    eeEmber_UniversalOuterTag = 107,        // "Universal outer tag encountered"
    eeEmber_PrimitiveOuterTag = 108,        // "Primitive outer tag encountered"
    eeEmber_InvalidType = 109,              // "Invalid BER type encountered"
    eeEmber_NonUniversalInnerTag = 110,     // "Non-universal inner tag encountered"
    eeEmber_IndefinitePrimitive = 111,      // "Indefinite length of a primitive element"
    eeEmber_ValueTooLong = 112,             // "Value length out of bounds"
    eeEmber_FrameTooLong = 113,             // "Frame length out of bounds"
    eeEmber_TooManyNodes = 114,             // "Number of nodes out of bounds"
    eeEmber_TooDeep = 115,                  // "Nesting depth out of bounds"
    eeEmber_FrameRestart = 116,             // "Frame start inside a frame"
    eeEmber_OutsideContainer = 117,         // "Element outside a container"
    eeEmber_InvalidBoolean = 201,           // "Invalid Boolean encoding"
    eeEmber_InvalidInteger = 202,           // "Invalid Integer encoding"
    eeEmber_InvalidLong = 203,              // "Invalid Integer encoding"
    eeEmber_InvalidReal = 204,              // "Invalid Real encoding"
    eeEmber_InvalidString = 205,            // "Invalid String encoding"
    eeEmber_InvalidOctetString = 206,       // "Invalid OctetString encoding"
    eeEmber_InvalidObjectIdentifier = 207,  // "Invalid ObjectIdentifier encoding"
    eeEmber_InvalidTime = 208,              // "Invalid GeneralizedTime encoding"
    eeEmber_DuplicateTag = 1001,            // "A node with the specified tag already exists in this container"
};

/// The text of a code above; "" for a code without one.
const char* GetEmberErrorText(int32_t code);

class CEmber_Exception : public std::exception
{
public:
    /// A failure with the code's own text.
    explicit CEmber_Exception(int32_t code);
    CEmber_Exception(int32_t code, std::string text);

    int32_t GetCode() const { return m_Code; }
    const std::string& GetText() const { return m_Text; }
    const char* what() const noexcept override { return m_Text.c_str(); }

private:
    int32_t m_Code;
    std::string m_Text;
};
