// The plain twins of the kernels: one character, cell or line at a time,
// the definition the tests hold every fast kernel to.  Always compiled; the
// fast kernels hand them the few items past their last whole step.
#include "kernels.hpp"

#include "digits.hpp"

std::size_t find_control_plain(const char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) < 0x20)
            return i;
    return n;
}

bool free_of_controls_plain(const char* p, std::size_t n)
{
    return find_control_plain(p, n) == n;
}

std::size_t decode_pairs_plain(const char* text, std::size_t pairs,
                               std::uint8_t* out, unsigned* sum)
{
    for (std::size_t i = 0; i < pairs; ++i) {
        int high = hex_digit_of(text[2 * i]);
        int low = hex_digit_of(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return i;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
        *sum += out[i];
    }
    return pairs;
}

unsigned encode_sixteen_plain(const std::uint8_t* bytes, char* out)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        put_hex_pair(out + 2 * i, bytes[i]);
        sum += bytes[i];
    }
    return sum;
}

namespace
{

// How many cells from the start hold 0xFF (`erased`), or anything else.
std::size_t leading_run_plain(const std::uint8_t* cells, std::size_t n,
                              bool erased)
{
    for (std::size_t i = 0; i < n; ++i)
        if ((cells[i] == 0xFF) != erased)
            return i;
    return n;
}

} // namespace

std::size_t leading_erased_plain(const std::uint8_t* cells, std::size_t n)
{
    return leading_run_plain(cells, n, true);
}

std::size_t leading_occupied_plain(const std::uint8_t* cells, std::size_t n)
{
    return leading_run_plain(cells, n, false);
}

std::size_t leading_same_plain(const std::uint16_t* lines, std::size_t n)
{
    for (std::size_t i = 1; i < n; ++i)
        if (lines[i] != lines[0])
            return i;
    return n;
}

void fill_lines_plain(std::uint16_t* lines, std::size_t n, std::uint16_t line)
{
    for (std::size_t i = 0; i < n; ++i)
        lines[i] = line;
}
