// The fast kernels without SIMD, for processors without SSE2 and for
// ROMTIDY_PORTABLE: lines are scanned and cells tested eight at a time in
// an ordinary 64-bit word, and data fields decoded a pair at a time
// through a table.  The few items past the last whole word, and the
// kernels that a word would not make faster, are left to the plain twins.
#include "kernels.hpp"

#include "digits.hpp"

#include <cstring>

namespace
{

// Eight bytes as one word, and the constants that test all eight at once.
constexpr std::uint64_t ones = 0x0101010101010101;
constexpr std::uint64_t high_bits = 0x8080808080808080;

std::uint64_t word_at(const void* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// How many cells from the start hold 0xFF (`erased`), or anything else:
// eight at a time while a whole word belongs to the run.  A word holds no
// 0xFF byte when its complement holds no zero byte.
std::size_t leading_run(const std::uint8_t* cells, std::size_t n, bool erased)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word = word_at(cells + i);
        std::uint64_t flipped = ~word;
        bool whole =
            erased ? flipped == 0 : ((flipped - ones) & word & high_bits) == 0;
        if (!whole)
            break;
    }
    return i + (erased ? leading_erased_plain(cells + i, n - i)
                       : leading_occupied_plain(cells + i, n - i));
}

} // namespace

std::size_t find_control(const char* p, std::size_t n)
{
    // A byte below 0x20 is one whose value minus 0x20 borrows into its top
    // bit while its own top bit is clear.
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word = word_at(p + i);
        if (((word - 0x20 * ones) & ~word & high_bits) != 0)
            break;
    }
    return i + find_control_plain(p + i, n - i);
}

bool free_of_controls(const char* p, std::size_t n)
{
    return find_control(p, n) == n;
}

std::size_t decode_pairs(const char* text, std::size_t pairs, std::uint8_t* out,
                         unsigned* sum)
{
    for (std::size_t i = 0; i < pairs; ++i) {
        int byte = hex_pair_value(text + 2 * i);
        if (byte < 0)
            return i;
        out[i] = static_cast<std::uint8_t>(byte);
        *sum += static_cast<unsigned>(byte);
    }
    return pairs;
}

unsigned encode_sixteen(const std::uint8_t* bytes, char* out)
{
    return encode_sixteen_plain(bytes, out);
}

std::size_t leading_erased(const std::uint8_t* cells, std::size_t n)
{
    return leading_run(cells, n, true);
}

std::size_t leading_occupied(const std::uint8_t* cells, std::size_t n)
{
    return leading_run(cells, n, false);
}

std::size_t leading_same(const std::uint16_t* lines, std::size_t n)
{
    return leading_same_plain(lines, n);
}

void fill_lines(std::uint16_t* lines, std::size_t n, std::uint16_t line)
{
    fill_lines_plain(lines, n, line);
}
