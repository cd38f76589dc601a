#pragma once

// Test-only mutation fuzzing of the scenario tests: inputs grown from a seed corpus (the files
// under tests/fuzz/corpus/<target>/ plus seeds the test builds with the system's own writers)
// by byte-level mutations, with a fixed seed per target so that a failure repeats. Each target
// runs a bounded number of inputs (MORVANTIS_FUZZ_ITERATIONS scales them for a longer run).
//
// Under AddressSanitizer a crash writes the input that caused it to
// "<temp>/morvantis-fuzz-<target>-<iteration>.bin" and names it on standard error: copy it into
// the target's corpus folder and it becomes a regression input of every later run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "core/test_support.h"

namespace fuzz {

/// The corpus files of `target` in name order.
inline std::vector<std::string> LoadCorpus(const std::string& target)
{
    std::vector<std::string> inputs;
    const std::filesystem::path folder = std::filesystem::path(test_support::SourceDir()) / "tests" / "fuzz" / "corpus" / target;
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

/// Inputs per target: `base` times MORVANTIS_FUZZ_ITERATIONS / 1000 (1000 when unset).
inline int Iterations(int base)
{
    const char* scale = std::getenv("MORVANTIS_FUZZ_ITERATIONS");
    const long factor = scale && *scale ? std::strtol(scale, nullptr, 10) : 1000;
    return static_cast<int>(std::max<long>(1, base * std::max<long>(factor, 1) / 1000));
}

/// Byte-level mutations: flips, interesting bytes, inserts, erases, repeats and splices with
/// another input.
class Mutator
{
public:
    explicit Mutator(uint32_t seed) : m_Random(seed) {}

    std::string Mutate(const std::string& input, const std::vector<std::string>& pool)
    {
        std::string out = input;
        const int steps = 1 + static_cast<int>(m_Random() % 6);
        for (int i = 0; i < steps; ++i)
            Step(out, pool);
        return out;
    }

    uint32_t Next() { return static_cast<uint32_t>(m_Random()); }

private:
    size_t At(const std::string& s) { return s.empty() ? 0 : m_Random() % s.size(); }

    void Step(std::string& s, const std::vector<std::string>& pool)
    {
        static constexpr uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x06, 0x10, 0x15, 0x0D, 0x0A,
                                                   0x2E, 0x7F, 0x80, 0xF8, 0xFD, 0xFE, 0xFF, 0x30, 0x39, 0x2C};
        switch (m_Random() % 9) {
        case 0:
            if (!s.empty())
                s[At(s)] ^= static_cast<char>(1u << (m_Random() % 8));
            break;
        case 1:
            if (!s.empty())
                s[At(s)] = static_cast<char>(m_Random());
            break;
        case 2:
            if (!s.empty())
                s[At(s)] = static_cast<char>(kInteresting[m_Random() % sizeof kInteresting]);
            break;
        case 3:
            s.insert(At(s), 1 + m_Random() % 4, static_cast<char>(kInteresting[m_Random() % sizeof kInteresting]));
            break;
        case 4:
            if (!s.empty())
                s.erase(At(s), 1 + m_Random() % 16);
            break;
        case 5: {  // repeat a piece
            if (s.empty() || s.size() > (1u << 20))
                break;
            const size_t from = At(s);
            const size_t length = std::min<size_t>(1 + m_Random() % 64, s.size() - from);
            s.insert(At(s), s.substr(from, length));
            break;
        }
        case 6: {  // splice with another input
            if (pool.empty())
                break;
            const std::string& other = pool[m_Random() % pool.size()];
            if (other.empty())
                break;
            const size_t from = m_Random() % other.size();
            s = s.substr(0, At(s)) + other.substr(from, 1 + m_Random() % 256);
            break;
        }
        case 7: {  // a 16- or 32-bit little-endian extreme
            if (s.size() < 4)
                break;
            static constexpr uint32_t kWords[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
            const uint32_t word = kWords[m_Random() % std::size(kWords)];
            const size_t at = m_Random() % (s.size() - 3);
            const int bytes = m_Random() % 2 ? 2 : 4;
            for (int b = 0; b < bytes; ++b)
                s[at + static_cast<size_t>(b)] = static_cast<char>((word >> (8 * b)) & 0xFF);
            break;
        }
        default:  // cut
            s.resize(At(s));
            break;
        }
    }

    std::mt19937_64 m_Random;
};

namespace detail {
inline const std::string*& CurrentInput()
{
    static const std::string* input = nullptr;
    return input;
}
inline std::string& CurrentName()
{
    static std::string name;
    return name;
}
inline void WriteCurrentInput()
{
    const std::string* input = CurrentInput();
    if (!input)
        return;
    const std::filesystem::path file = std::filesystem::temp_directory_path() / ("morvantis-fuzz-" + CurrentName() + ".bin");
    if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
        std::fwrite(input->data(), 1, input->size(), out);
        std::fclose(out);
        std::fprintf(stderr, "fuzz: the failing input is in %s\n", file.c_str());
    }
}
}  // namespace detail

/// Runs `target` on every corpus input and seed, then on `iterations` mutations of them (the
/// pool grows with nothing: mutations always start from a corpus input or a seed). A failing
/// expectation inside `target` names the iteration.
inline void Run(const std::string& name, std::vector<std::string> seeds, int iterations, uint32_t seed,
                const std::function<void(const std::string&)>& target)
{
    std::vector<std::string> pool = LoadCorpus(name);
    pool.insert(pool.end(), std::make_move_iterator(seeds.begin()), std::make_move_iterator(seeds.end()));
    ASSERT_FALSE(pool.empty()) << "no corpus and no seeds for " << name;
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(&detail::WriteCurrentInput);
#endif
    Mutator mutator(seed);
    auto runOne = [&](const std::string& input, int iteration) {
        detail::CurrentInput() = &input;
        detail::CurrentName() = name + "-" + std::to_string(iteration);
        SCOPED_TRACE(name + " input " + std::to_string(iteration));
        target(input);
        detail::CurrentInput() = nullptr;
    };
    for (size_t i = 0; i < pool.size(); ++i)
        runOne(pool[i], -1 - static_cast<int>(i));
    for (int i = 0; i < iterations && !::testing::Test::HasFatalFailure(); ++i) {
        const std::string input = mutator.Mutate(pool[mutator.Next() % pool.size()], pool);
        runOne(input, i);
    }
}

}  // namespace fuzz
