// The warning blocks.
//
// A file that overlaps itself can warn millions of times, so the overlap
// block is a template: its four fixed lines are formatted once per run with
// the places of the address, old and new value noted, the line that names
// the record once per record, and each warning is one copy of the whole
// block with six hex fields rewritten.  The formatter's field positions are
// what make the template possible.
#include "warnings.hpp"

#include <cstring>

#include "console.hpp"
#include "hex.hpp"
#include "messages.hpp"

namespace
{

// Where the three values of one line of the block begin.
struct value_fields {
    std::size_t address;
    std::size_t old_value;
    std::size_t new_value;
};

struct overlap_template {
    char text[console_reserve_limit];
    // The four fixed lines, 0 while not formatted or when too long.
    std::size_t head_length;
    // The record line after them, 0 while not formatted for this record or
    // when too long.
    std::size_t where_length;
    value_fields english;
    value_fields japanese;
};
overlap_template overlap;

// The record the warnings name.
struct named_record {
    const char* input_name;
    std::int16_t line_number;
    const char* text;
};
named_record record;

void put_fields(char* block, const value_fields& at, unsigned address,
                unsigned old_value, unsigned new_value)
{
    put_hex_pair(block + at.address, address >> 8);
    put_hex_pair(block + at.address + 2, address);
    put_hex_pair(block + at.old_value, old_value);
    put_hex_pair(block + at.new_value, new_value);
}

// Formats the four fixed lines; the values in them are placeholders.
void build_head()
{
    // The larger part of the buffer is left to the record line.
    constexpr std::size_t head_room = 1024;
    std::size_t used = 0;
    bool fits = true;
    auto add = [&](std::size_t length) {
        fits = fits && length != 0;
        used += length;
    };
    std::size_t fields[3];
    add(format_text(overlap.text, head_room, fields, 3, overlap_line_1, 0U, 0U,
                    0U));
    overlap.english = {fields[0], fields[1], fields[2]};
    std::size_t second = used;
    add(format_text(overlap.text + used, head_room - used, fields, 3,
                    console_text(overlap_line_2), 0U, 0U, 0U));
    overlap.japanese = {second + fields[0], second + fields[1],
                        second + fields[2]};
    add(format_text(overlap.text + used, head_room - used, nullptr, 0, "%s",
                    console_text(overlap_line_3)));
    add(format_text(overlap.text + used, head_room - used, nullptr, 0, "%s",
                    console_text(ignored_line)));
    overlap.head_length = fits ? used : 0;
}

void build_where()
{
    overlap.where_length = format_text(
        overlap.text + overlap.head_length,
        sizeof overlap.text - overlap.head_length, nullptr, 0, where_line,
        record.input_name, record.line_number, record.text);
}

void print_where()
{
    console_print("%s", console_text(ignored_line));
    console_print(where_line, record.input_name, record.line_number,
                  record.text);
}

} // namespace

void warn_about_record(const char* input_name, std::int16_t line_number,
                       const char* record_text)
{
    record = {input_name, line_number, record_text};
    overlap.where_length = 0;
}

void warn_overlap(unsigned address, unsigned old_value, unsigned new_value)
{
    if (overlap.head_length == 0)
        build_head();
    if (overlap.head_length != 0 && overlap.where_length == 0)
        build_where();
    if (overlap.head_length == 0 || overlap.where_length == 0) {
        warn_overlap_plain(address, old_value, new_value);
        return;
    }
    std::size_t length = overlap.head_length + overlap.where_length;
    char* out = console_reserve(length);
    std::memcpy(out, overlap.text, length);
    put_fields(out, overlap.english, address, old_value, new_value);
    put_fields(out, overlap.japanese, address, old_value, new_value);
    console_commit(length);
}

void warn_overlap_plain(unsigned address, unsigned old_value,
                        unsigned new_value)
{
    console_print(overlap_line_1, address, old_value, new_value);
    console_print(console_text(overlap_line_2), address, old_value, new_value);
    console_print("%s", console_text(overlap_line_3));
    print_where();
}

void warn_out_of_range(unsigned address, unsigned value)
{
    console_print(range_line_1, address, value);
    console_print(console_text(range_line_2), address, value);
    print_where();
}

void reset_warnings()
{
    overlap.head_length = 0;
    overlap.where_length = 0;
}
