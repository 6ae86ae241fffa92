// The ROM image and the rules that change it.
//
// The erased value doubles as the "free" mark, so writing 0xFF leaves a cell
// free and a later record may still fill it.  A refused byte still widens the
// stored range; a byte past the image does not, which keeps every later
// reader of the image inside it.
//
// A record that lands wholly on erased cells is copied in one piece.  When
// bytes are refused, the warning block of the record is formatted once and
// copied for each refused byte with only its address and values rewritten,
// since a file that overlaps itself can warn millions of times.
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

// The overlap block as a template, copied whole for each refused byte: its
// first four lines are formatted once per run, with the positions of the
// address, old and new value in the English and the Japanese line noted,
// and its last line, which follows them, once per record.  A length of 0
// means not yet formatted, or too long for a template.
constexpr std::size_t value_field_count = 3;
char overlap_block[console_reserve_limit];
std::size_t overlap_head_length;
std::size_t value_fields[2 * value_field_count];
std::size_t overlap_where_length;
constexpr std::size_t copy_piece = 64;

void widen_range(std::size_t first, std::size_t last)
{
    if (high_address < last)
        high_address = static_cast<std::uint16_t>(last);
    if (first < low_address)
        low_address = static_cast<std::uint16_t>(first);
}

bool all_erased(const std::uint8_t* cells, std::size_t count)
{
    std::uint64_t all = ~std::uint64_t{0};
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, cells + i, sizeof word);
        all &= word;
    }
    for (; i < count; ++i)
        all &= 0xFFFFFFFFFFFFFF00 | cells[i];
    return all == ~std::uint64_t{0};
}

void put_where(const char* input_name, std::int16_t line_number,
               const char* record_text)
{
    console_print("%s", console_text(ignored_line));
    console_print(where_line, input_name, line_number, record_text);
}

void print_overlap(unsigned address, unsigned old_value, unsigned new_value,
                   const char* input_name, std::int16_t line_number,
                   const char* record_text)
{
    console_print(overlap_line_1, address, old_value, new_value);
    console_print(console_text(overlap_line_2), address, old_value, new_value);
    console_print("%s", console_text(overlap_line_3));
    put_where(input_name, line_number, record_text);
}

// Formats the first four lines; the values in them are placeholders.
void build_overlap_head()
{
    // The larger part of the buffer is left to the last line.
    constexpr std::size_t head_room = 1024;
    std::size_t used = 0;
    bool fits = true;
    auto add = [&](std::size_t length) {
        fits = fits && length != 0;
        used += length;
    };
    add(format_text(overlap_block, head_room, value_fields, value_field_count,
                    overlap_line_1, 0U, 0U, 0U));
    std::size_t second_line = used;
    add(format_text(overlap_block + used, head_room - used,
                    value_fields + value_field_count, value_field_count,
                    console_text(overlap_line_2), 0U, 0U, 0U));
    for (std::size_t i = value_field_count; i < 2 * value_field_count; ++i)
        value_fields[i] += second_line;
    add(format_text(overlap_block + used, head_room - used, nullptr, 0, "%s",
                    console_text(overlap_line_3)));
    add(format_text(overlap_block + used, head_room - used, nullptr, 0, "%s",
                    console_text(ignored_line)));
    overlap_head_length = fits ? used : 0;
}

void warn_overlap(unsigned address, unsigned old_value, unsigned new_value,
                  const char* input_name, std::int16_t line_number,
                  const char* record_text)
{
    if (overlap_head_length == 0)
        build_overlap_head();
    if (overlap_head_length != 0 && overlap_where_length == 0)
        overlap_where_length = format_text(
            overlap_block + overlap_head_length,
            sizeof overlap_block - overlap_head_length - copy_piece, nullptr, 0,
            where_line, input_name, line_number, record_text);
    if (overlap_head_length == 0 || overlap_where_length == 0) {
        print_overlap(address, old_value, new_value, input_name, line_number,
                      record_text);
        return;
    }
    // Copied in whole pieces of 64 bytes, which is quicker for a block this
    // size than a copy of the exact length; both buffers have the room.
    std::size_t length = overlap_head_length + overlap_where_length;
    char* out = console_reserve(length + copy_piece);
    for (std::size_t i = 0; i < length; i += copy_piece)
        std::memcpy(out + i, overlap_block + i, copy_piece);
    for (std::size_t line = 0; line < 2; ++line) {
        const std::size_t* at = value_fields + line * value_field_count;
        put_hex_pair(out + at[0], address >> 8);
        put_hex_pair(out + at[0] + 2, address);
        put_hex_pair(out + at[1], old_value);
        put_hex_pair(out + at[2], new_value);
    }
    console_commit(length);
}

} // namespace

void erase_image()
{
    std::memset(image, erased_byte, sizeof image);
    low_address = image_size;
    high_address = 0;
    // A new run may print its warnings in the other encoding.
    overlap_head_length = 0;
    overlap_where_length = 0;
}

void store_byte(std::uint16_t address, std::uint8_t value,
                const char* input_name, std::int16_t line_number,
                const char* record_text)
{
    store_bytes(address, &value, 1, input_name, line_number, record_text);
}

void store_bytes(std::uint16_t address, const std::uint8_t* values,
                 std::size_t count, const char* input_name,
                 std::int16_t line_number, const char* record_text)
{
    // Every byte offered inside the image widens the range, taken or not.
    std::size_t room = address < image_size ? image_size - address : 0;
    std::size_t inside = count < room ? count : room;
    if (inside > 0)
        widen_range(address, address + inside - 1);
    if (inside == count && all_erased(image + address, count)) {
        std::memcpy(image + address, values, count);
        return;
    }
    overlap_where_length = 0;
    for (std::size_t i = 0; i < inside; ++i) {
        std::uint8_t& cell = image[address + i];
        if (cell == erased_byte)
            cell = values[i];
        else
            warn_overlap(static_cast<unsigned>(address + i), cell, values[i],
                         input_name, line_number, record_text);
    }
    for (std::size_t i = inside; i < count; ++i) {
        unsigned at = static_cast<unsigned>(address + i);
        console_print(range_line_1, at, values[i]);
        console_print(console_text(range_line_2), at, values[i]);
        put_where(input_name, line_number, record_text);
    }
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
