// Numbers as the tool writes and reads them: two uppercase hex digits for a
// byte, from one table shared by the S-record rows and the warning blocks;
// the value of a hex digit of either case, from one table shared by every
// reader of hex; and decimal numbers for the console and the explanations.
#ifndef ROMTIDY_DIGITS_HPP
#define ROMTIDY_DIGITS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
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

// Value 0 to 15 of a hex digit of either case, or -1 for any other char:
// the definition that hex_digit_values holds for every byte.
constexpr int hex_digit_of(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

constexpr std::array<std::int8_t, 256> make_hex_digit_values()
{
    std::array<std::int8_t, 256> values{};
    for (std::size_t c = 0; c < values.size(); ++c)
        values[c] = static_cast<std::int8_t>(
            hex_digit_of(static_cast<char>(static_cast<unsigned char>(c))));
    return values;
}
inline constexpr std::array<std::int8_t, 256> hex_digit_values =
    make_hex_digit_values();

// The same through the table; the plain build computes it.
inline int hex_digit(char c)
{
#if defined(ROMTIDY_PLAIN)
    return hex_digit_of(c);
#else
    return hex_digit_values[static_cast<unsigned char>(c)];
#endif
}

// The byte that two hex digits at `text` stand for, or -1.  The second is
// read only when the first is a digit, so a NUL-terminated text is never
// read past its end.
inline int hex_pair_value(const char* text)
{
    int high = hex_digit(text[0]);
    if (high < 0)
        return -1;
    int low = hex_digit(text[1]);
    return low < 0 ? -1 : high * 16 + low;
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
    char* end = &out[decimal_text_room - 1];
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
