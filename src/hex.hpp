// Hex digits as the tool writes them: two uppercase digits for a byte, from
// one table shared by the S-record rows and the warning blocks.
#ifndef ROMTIDY_HEX_HPP
#define ROMTIDY_HEX_HPP

#include <array>
#include <cstddef>
#include <cstring>

constexpr std::array<char, 512> make_hex_pairs()
{
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 512> pairs{};
    for (std::size_t value = 0; value < 256; ++value) {
        pairs[2 * value] = digits[value >> 4];
        pairs[2 * value + 1] = digits[value & 0xF];
    }
    return pairs;
}
inline constexpr std::array<char, 512> hex_pairs = make_hex_pairs();

// Two uppercase hex digits of the low byte of `value` at `out`.
inline void put_hex_pair(char* out, unsigned value)
{
    std::memcpy(out, &hex_pairs[std::size_t{2} * (value & 0xFF)], 2);
}

#endif
