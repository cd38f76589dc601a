// The octet-level rules of the own Ember+ tree: tags, lengths and the contents of each
// universal type. The nodes (ember_node.h) pre-compute their encodings with these; the reader
// decodes received values with them.
//
// The format follows BER (X.690) with these deviations that peers rely on:
//   - an outer tag is always marked constructed, for leaves too;
//   - a long-form length takes as many octets as the shortest two's-complement form of the
//     length as a signed number (200 is 82 00 C8);
//   - REAL: base 2, scaling factor 0, but the exponent is that of the mantissa's most
//     significant bit and the mantissa is the odd integer of the significant bits (1.0 is
//     80 00 01, 0.5 is 80 FF 01);
//   - UTF8String carries Windows-1252 text followed by one zero octet;
//   - GeneralizedTime writes the milliseconds as a plain number (5 ms is ".5Z");
//   - RELATIVE-OID holds two arcs, the high and the low 32 bits of a 64-bit value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CEmber_Input_Memory;

/// Most octets of an outer or inner tag, of a length, of a REAL's contents.
inline constexpr size_t kEmberMaxTagOctets = 6;
inline constexpr size_t kEmberMaxLengthOctets = 9;
inline constexpr size_t kEmberMaxRealOctets = 10;
/// The indefinite length octet, and the length value that stands for it.
inline constexpr uint8_t kEmberIndefiniteOctet = 0x80;
inline constexpr int64_t kEmberIndefinite = -1;
/// Longest GeneralizedTime text a reader accepts.
inline constexpr size_t kEmberMaxTimeOctets = 31;

/// Octets of the shortest two's-complement form of x (1 to 4, and 1 to 8).
int EmberSignedLength32(int32_t x);
int EmberSignedLength64(int64_t x);

/// Writes x in base 128, most significant group first (1 to 5 octets); returns the count.
size_t EmberWriteBase128(uint8_t* out, uint32_t x);
/// Writes a tag: class bits, the constructed bit when asked, the number in short (0 to 30) or
/// long form. Returns the count (at most kEmberMaxTagOctets).
size_t EmberWriteTag(uint8_t* out, uint8_t tagClass, uint32_t number, bool constructed);
/// Writes the inner tag of a type: universal, or APPLICATION for a type with the application
/// flag. Returns the count.
size_t EmberWriteTypeTag(uint8_t* out, int32_t type, bool constructed);
/// Writes a length: kEmberIndefinite as 0x80, 0 to 127 in one octet, larger ones in long form.
/// Returns the count.
size_t EmberWriteLength(uint8_t* out, int64_t length);

/// INTEGER contents of v in its shortest form (1 to 8 octets); returns the count.
size_t EmberEncodeInteger(uint8_t* out, int64_t v);
/// REAL contents (0 to 10 octets); returns the count. +0.0 has none.
size_t EmberEncodeReal(uint8_t* out, double value);
/// RELATIVE-OID contents: the high then the low 32 bits, each in base 128. Returns the count.
size_t EmberEncodeObjectIdentifier(uint8_t* out, uint64_t value);
/// GeneralizedTime text of a file time (100-ns units since 1601): "%04d%02d%02d%02d%02d%02d.%dZ"
/// with the milliseconds as a plain number.
std::string EmberFormatTime(uint64_t fileTime);

// Value decoders of the reader. Each throws CEmber_Exception with its own code for contents it
// refuses, and code 1 "EOF" when the contents end too early.

/// True when the first octet is not 0; 201 without octets.
bool EmberDecodeBoolean(const uint8_t* data, size_t count);
/// Big-endian two's complement of 1 to `maxOctets` octets; `code` (202 or 203) otherwise.
int64_t EmberDecodeInteger(const uint8_t* data, size_t count, size_t maxOctets, int32_t code);
/// Inverse of EmberEncodeReal, bit for bit. No octets give +0.0; 0x40 and 0x41 the infinities.
/// 204 for a decimal or special form other than those two, a zero mantissa, a mantissa of more
/// than 53 significant bits, or an exponent outside the double's range.
double EmberDecodeReal(const uint8_t* data, size_t count);
/// Two base-128 numbers, high half first; 207 without octets or for an arc beyond 32 bits.
uint64_t EmberDecodeObjectIdentifier(const uint8_t* data, size_t count);
/// The file time of a GeneralizedTime text as EmberFormatTime writes it (a fraction is optional
/// and taken as milliseconds); 208 without octets, over kEmberMaxTimeOctets, or when the text
/// or its fields are not valid.
uint64_t EmberParseTime(const uint8_t* data, size_t count);
