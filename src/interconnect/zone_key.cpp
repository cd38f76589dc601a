/*
 * Computes keyed tags over raw bytes and builds textual hand-shake proofs on top of them:
 * MakeProof joins a step name and its parts into one message, passes it through MakeTag and spells
 * the tag in hexadecimal. The checks recompute the expected value and compare it. The secret is
 * set only by the constructor, so the methods depend on no call order.
 */
#include "interconnect/zone_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <sys/random.h>

#include <algorithm>

namespace zone_key_detail {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string ToHex(const uint8_t* data, size_t length)
{
    std::string text;
    text.reserve(2 * length);
    for (size_t i = 0; i < length; ++i)
    {
        text += kHexDigits[data[i] >> 4];
        text += kHexDigits[data[i] & 0x0F];
    }
    return text;
}

}  // namespace zone_key_detail

CZoneKey::CZoneKey(std::string_view secret) : m_Secret(secret.begin(), secret.end()) {}

CZoneKey::Tag CZoneKey::MakeTag(const uint8_t* data, size_t length) const
{
    Tag tag{};
    if (!IsSet())
        return tag;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // Stands in for a null data pointer, so that an empty message is still hashed; null is
    // therefore valid only together with length 0.
    static const uint8_t kNothing = 0;
    if (!HMAC(EVP_sha256(), m_Secret.data(), static_cast<int>(m_Secret.size()), data ? data : &kNothing, length,
              digest, &digestLength) ||
        digestLength < kTagBytes)
        return tag;
    std::copy(digest, digest + kTagBytes, tag.begin());
    OPENSSL_cleanse(digest, sizeof digest);
    return tag;
}

bool CZoneKey::CheckTag(const uint8_t* data, size_t length, const uint8_t* tag) const
{
    if (!IsSet() || !tag)
        return false;
    const Tag expected = MakeTag(data, length);
    return CRYPTO_memcmp(expected.data(), tag, kTagBytes) == 0;
}

std::string CZoneKey::MakeProof(std::string_view step, std::initializer_list<std::string_view> parts) const
{
    if (!IsSet())
        return {};
    std::string message(step);
    // The NUL in front of each part keeps the boundaries in the hash: "ab","c" and "a","bc" give
    // different messages.
    for (std::string_view part : parts)
    {
        message += '\0';
        message += part;
    }
    const Tag tag = MakeTag(reinterpret_cast<const uint8_t*>(message.data()), message.size());
    return zone_key_detail::ToHex(tag.data(), tag.size());
}

bool CZoneKey::CheckProof(std::string_view proof, std::string_view step,
                          std::initializer_list<std::string_view> parts) const
{
    if (!IsSet())
        return false;
    const std::string expected = MakeProof(step, parts);
    // The sizes must match first, because CRYPTO_memcmp reads expected.size() bytes from both
    // sides.
    return proof.size() == expected.size() && CRYPTO_memcmp(expected.data(), proof.data(), expected.size()) == 0;
}

std::string CZoneKey::NewNonce()
{
    uint8_t bytes[16] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        (void)!getrandom(bytes, sizeof bytes, 0);
    return zone_key_detail::ToHex(bytes, sizeof bytes);
}
