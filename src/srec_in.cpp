// The S-record reader.
//
// The input keeps DOS text rules on every host: carriage returns vanish
// wherever they stand, Ctrl-Z ends the input, a line is taken in pieces of
// at most 511 characters, and a NUL ends the text of its piece.  The file is
// read in binary in large blocks; a piece that lies whole in the block and
// holds none of those special characters is used where it lies, and only the
// rest is copied into line_buffer.
//
// A data record's bytes are stored one by one before its checksum is known;
// a bad record ends the run anyway, so nothing reaches the output.
#include "srec_in.hpp"

#include <array>
#include <cstdio>
#include <cstring>

#include "console.hpp"
#include "memory_image.hpp"
#include "messages.hpp"

char line_buffer[line_capacity + 1];
std::int16_t line_number;

namespace
{

constexpr char dos_eof = 0x1A;
// Records from here up are for a wider address space and are skipped.
constexpr int skipped_address = 0x8000;
constexpr unsigned good_sum = 0xFF;
// Count bytes that are not data: the two address bytes and the checksum.
constexpr int count_overhead = 3;
constexpr std::size_t data_position = 8;

constexpr std::array<signed char, 256> make_hex_values()
{
    std::array<signed char, 256> values{};
    for (auto& v : values)
        v = -1;
    for (unsigned i = 0; i < 10; ++i)
        values['0' + i] = static_cast<signed char>(i);
    for (unsigned i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<signed char>(10 + i);
        values['a' + i] = static_cast<signed char>(10 + i);
    }
    return values;
}
constexpr std::array<signed char, 256> hex_values = make_hex_values();

// Characters that end a piece or need the careful path.
constexpr std::array<bool, 256> make_special()
{
    std::array<bool, 256> special{};
    special['\n'] = true;
    special['\r'] = true;
    special['\0'] = true;
    special[static_cast<unsigned char>(dos_eof)] = true;
    return special;
}
constexpr std::array<bool, 256> special_chars = make_special();

constexpr std::size_t block_capacity = std::size_t{64} * 1024;
char block[block_capacity];
std::size_t block_start;
std::size_t block_end;
bool input_over;   // end of file, Ctrl-Z or a read error
bool input_failed; // a read error

bool refill(std::FILE* input)
{
    if (input_over)
        return false;
    block_start = 0;
    block_end = std::fread(block, 1, block_capacity, input);
    if (block_end == 0) {
        input_over = true;
        input_failed = std::ferror(input) != 0;
        return false;
    }
    return true;
}

// The careful path: one piece copied into line_buffer.
char* copy_piece(std::FILE* input, std::size_t* length)
{
    std::size_t n = 0;
    while (n < line_capacity) {
        if (block_start == block_end && !refill(input))
            break;
        char c = block[block_start++];
        if (c == '\r')
            continue;
        if (c == dos_eof) {
            // Nothing after it is input, not even the rest of the block.
            input_over = true;
            block_end = block_start;
            break;
        }
        line_buffer[n++] = c;
        if (c == '\n')
            break;
    }
    // A piece cut short by a read error is not handled at all.
    if (n == 0 || input_failed)
        return nullptr;
    line_buffer[n] = '\0';
    *length = std::strlen(line_buffer);
    return line_buffer;
}

// The next piece of input, or nullptr at its end.  *length is the length of
// its text, up to a NUL; a final line feed is part of it.
char* next_piece(std::FILE* input, std::size_t* length)
{
    std::size_t avail = block_end - block_start;
    std::size_t limit = avail < line_capacity ? avail : line_capacity;
    char* start = block + block_start;
    std::size_t i = 0;
    while (i < limit && !special_chars[static_cast<unsigned char>(start[i])])
        ++i;
    if (i < limit && start[i] == '\n') {
        block_start += i + 1;
        *length = i + 1;
        return start;
    }
    return copy_piece(input, length);
}

enum class line_result { go_on, stop, fatal };

// One data record.  `text` ends in a NUL, which is not a hex digit, and the
// fields are decoded left to right, so a field that runs past the end of the
// text fails on that NUL and nothing beyond it is read.
line_result read_data_record(const char* text, std::size_t length,
                             const char* input_name)
{
    int count = hex_byte(text + 2);
    if (count < 0)
        return line_result::fatal;
    int address = hex_word(text + 4);
    if (address < 0)
        return line_result::fatal;
    if (address >= skipped_address)
        return line_result::go_on;

    unsigned sum =
        static_cast<unsigned>(count + (address >> 8) + (address & 0xFF));
    for (int i = 0; i < count - count_overhead; ++i) {
        int value =
            hex_byte(text + data_position + 2 * static_cast<std::size_t>(i));
        if (value < 0)
            return line_result::fatal;
        store_byte(static_cast<std::uint16_t>(address + i),
                   static_cast<std::uint8_t>(value), input_name, line_number,
                   text);
        sum += static_cast<unsigned>(value);
    }
    // The checksum is the last two characters, wherever the data ended.
    int checksum = hex_byte(text + length - 2);
    if (checksum < 0)
        return line_result::fatal;
    sum = (sum + static_cast<unsigned>(checksum)) & 0xFF;
    if (sum != good_sum) {
        console_print(checksum_format, line_number, sum);
        return line_result::fatal;
    }
    return line_result::go_on;
}

line_result read_line(char* text, std::size_t length, const char* input_name)
{
    if (length < 2 || text[0] != 'S')
        return line_result::stop;
    if (text[1] == '0')
        return line_result::go_on;
    if (text[1] == '9')
        return line_result::stop;
    if (text[length - 1] == '\n')
        --length;
    text[length] = '\0';
    return read_data_record(text, length, input_name);
}

} // namespace

int hex_digit_value(char c)
{
    return hex_values[static_cast<unsigned char>(c)];
}

int hex_byte(const char* digits)
{
    int high = hex_digit_value(digits[0]);
    if (high < 0)
        return -1;
    int low = hex_digit_value(digits[1]);
    if (low < 0)
        return -1;
    return high * 16 + low;
}

int hex_word(const char* digits)
{
    int high = hex_byte(digits);
    if (high < 0)
        return -1;
    int low = hex_byte(digits + 2);
    if (low < 0)
        return -1;
    return high * 256 + low;
}

bool read_records(const char* input_name)
{
    std::FILE* input = std::fopen(input_name, "rb");
    if (input == nullptr) {
        console_print(cant_open_format, input_name);
        return false;
    }
    block_start = block_end = 0;
    input_over = input_failed = false;
    line_number = 1;

    line_result result = line_result::go_on;
    std::size_t length = 0;
    char* text;
    while (result == line_result::go_on &&
           (text = next_piece(input, &length)) != nullptr) {
        result = read_line(text, length, input_name);
        if (result == line_result::go_on)
            line_number = static_cast<std::int16_t>(line_number + 1);
    }
    // Nothing was written to it, so closing it cannot lose anything.
    (void)std::fclose(input);

    if (result == line_result::fatal)
        return false;
    if (result == line_result::go_on && input_failed) {
        console_print(cant_read_format, input_name);
        return false;
    }
    return true;
}
