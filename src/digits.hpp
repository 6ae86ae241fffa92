// Numbers as the tool writes them: two uppercase hex digits for a byte, from
// one table shared by the S-record rows and the warning blocks, and decimal
// numbers for the console and the explanations.
#ifndef ROMTIDY_DIGITS_HPP
#define ROMTIDY_DIGITS_HPP

#include <array>
#include <cstddef>
#include <cstring>

inline constexpr char upper_hex_digits[] = "0123456789ABCDEF";
inline constexpr char lower_hex_digits[] = "0123456789abcdef";

constexpr std::array<char, 512> make_hex_pairs()
{
    std::array<char, 512> pairs{};
    for (std::size_t value = 0; value < 256; ++value) {
        pairs[2 * value] = upper_hex_digits[value >> 4];
        pairs[2 * value + 1] = upper_hex_digits[value & 0xF];
    }
    return pairs;
}
inline constexpr std::array<char, 512> hex_pairs = make_hex_pairs();

// Two uppercase hex digits of the low byte of `value` at `out`.
inline void put_hex_pair(char* out, unsigned value)
{
    std::memcpy(out, &hex_pairs[std::size_t{2} * (value & 0xFF)], 2);
}

// Room that decimal_before may need: 20 digits and a sign.
constexpr std::size_t decimal_room = 21;

// The decimal digits of `magnitude`, after a minus sign when `negative`,
// written so that they end just before `end`; returns where they begin.
inline char* decimal_before(char* end, unsigned long long magnitude,
                            bool negative)
{
    do {
        *--end = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *--end = '-';
    return end;
}

// Room for decimal_text: 20 digits and the terminating NUL.
constexpr std::size_t decimal_text_room = 24;

// `value` in decimal as a C string at the start of `out`: the explanations
// do not hold their numbers to the 16 bits of the console's %d.
inline const char* decimal_text(char (&out)[decimal_text_room],
                                unsigned long long value)
{
    char* end = out + decimal_text_room - 1;
    char* start = decimal_before(end, value, false);
    std::memmove(out, start, static_cast<std::size_t>(end - start));
    out[end - start] = '\0';
    return out;
}

// The same for an int, as printf's %d writes it.
inline char* decimal_before(char* end, int value)
{
    unsigned magnitude = value < 0 ? 0U - static_cast<unsigned>(value)
                                   : static_cast<unsigned>(value);
    return decimal_before(end, magnitude, value < 0);
}

#endif
