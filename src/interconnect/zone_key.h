// The zone key: a secret shared by the servers of a zone ("Zone Key" in "Settings"). When set,
// every heartbeat datagram carries a tag made with it and every partner link proves the key to
// the server it connects to and the server proves it back. The secret is never traced, logged
// or shown; only tags and proofs made from it leave the process.
//
// Tag: the first 16 bytes of HMAC-SHA-256(secret, bytes) (libcrypto). Proof: the tag of the
// hand-shake step's name and its parts joined by NUL bytes, as 32 hexadecimal digits.
//
//     link   "Request Interconnect <nonce L>"
//     server "102; Interconnect Enabled <proof("102", L, S)> <nonce S>"
//     link   "103; <computer name> <proof("103", S, L, computer name)>"
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class CZoneKey
{
public:
    static constexpr size_t kTagBytes = 16;
    using Tag = std::array<uint8_t, kTagBytes>;

    /// No key: the zone speaks the plain protocol.
    CZoneKey() = default;
    /// The secret's bytes as given (an empty text is no key).
    explicit CZoneKey(std::string_view secret);

    bool IsSet() const { return !m_Secret.empty(); }

    /// The tag of the bytes (zeros without a key).
    Tag MakeTag(const uint8_t* data, size_t length) const;
    /// Whether `tag` is the tag of the bytes, compared in constant time; false without a key.
    bool CheckTag(const uint8_t* data, size_t length, const uint8_t* tag) const;

    /// The proof of a hand-shake step over its parts; empty without a key.
    std::string MakeProof(std::string_view step, std::initializer_list<std::string_view> parts) const;
    /// Whether `proof` is that proof (constant-time comparison); false without a key.
    bool CheckProof(std::string_view proof, std::string_view step, std::initializer_list<std::string_view> parts) const;

    /// 16 random bytes as 32 hexadecimal digits.
    static std::string NewNonce();

private:
    std::vector<uint8_t> m_Secret;
};
