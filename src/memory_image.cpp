// The ROM image and the rules that change it.
//
// The erased value doubles as the "free" mark, so writing 0xFF leaves a cell
// free and a later record may still fill it.  A refused byte still widens the
// stored range; a byte past the image does not, which keeps every later
// reader of the image inside it.
#include "memory_image.hpp"

#include <cstring>

#include "console.hpp"
#include "messages.hpp"

std::uint8_t image[image_size];
std::uint16_t low_address;
std::uint16_t high_address;

namespace
{

constexpr std::uint8_t pattern[] = {0xF8, 0x33, 0x38, 0xB9};
constexpr std::size_t pattern_size = sizeof pattern;
constexpr std::uint8_t pattern_old_value = pattern[1];

void warn_where(const char* input_name, std::int16_t line_number,
                const char* record_text)
{
    console_print(ignored_line);
    console_print(where_line, input_name, line_number, record_text);
}

} // namespace

void erase_image()
{
    std::memset(image, erased_byte, sizeof image);
    low_address = image_size;
    high_address = 0;
}

void store_byte(std::uint16_t address, std::uint8_t value,
                const char* input_name, std::int16_t line_number,
                const char* record_text)
{
    if (address >= image_size) {
        console_print(range_line_1, address, value);
        console_print(range_line_2, address, value);
        warn_where(input_name, line_number, record_text);
        return;
    }
    std::uint8_t& cell = image[address];
    if (cell == erased_byte) {
        cell = value;
    } else {
        console_print(overlap_line_1, address, cell, value);
        console_print(overlap_line_2, address, cell, value);
        console_print(overlap_line_3);
        warn_where(input_name, line_number, record_text);
    }
    if (high_address < address)
        high_address = address;
    if (address < low_address)
        low_address = address;
}

void patch_image(std::uint16_t low, std::uint16_t high,
                 std::uint8_t patch_value)
{
    // Window starts run from low to high - 3; computed upwards so that a
    // range of fewer than four bytes cannot wrap around.
    std::size_t end = high < image_size ? std::size_t{high} + 1 : image_size;
    for (std::size_t p = low; p + pattern_size <= end; ++p) {
        if (std::memcmp(image + p, pattern, pattern_size) != 0)
            continue;
        console_print(patch_format, static_cast<unsigned>(p + 1),
                      pattern_old_value, patch_value);
        image[p + 1] = patch_value;
    }
}
