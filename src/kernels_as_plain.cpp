// The kernels of the plain build (ROMTIDY_PLAIN): each is its plain twin,
// so that the whole suite runs the definitions alone.
#include "kernels.hpp"

std::size_t find_control(const char* p, std::size_t n)
{
    return find_control_plain(p, n);
}

bool free_of_controls(const char* p, std::size_t n)
{
    return free_of_controls_plain(p, n);
}

std::size_t decode_pairs(const char* text, std::size_t pairs, std::uint8_t* out,
                         unsigned* sum)
{
    return decode_pairs_plain(text, pairs, out, sum);
}

unsigned encode_sixteen(const std::uint8_t* bytes, char* out)
{
    return encode_sixteen_plain(bytes, out);
}

std::size_t leading_erased(const std::uint8_t* cells, std::size_t n)
{
    return leading_erased_plain(cells, n);
}

std::size_t leading_occupied(const std::uint8_t* cells, std::size_t n)
{
    return leading_occupied_plain(cells, n);
}

std::size_t leading_same(const std::uint16_t* lines, std::size_t n)
{
    return leading_same_plain(lines, n);
}

void fill_lines(std::uint16_t* lines, std::size_t n, std::uint16_t line)
{
    fill_lines_plain(lines, n, line);
}
