// The S-record reader.
//
// The input keeps DOS text rules on every host: carriage returns vanish
// wherever they stand, Ctrl-Z ends the input, a line is taken in pieces of
// at most 511 characters, and a NUL ends the text of its piece.  The file is
// read in binary in large blocks; a piece that lies whole in the block and
// holds none of those special characters is used where it lies, and only the
// rest is copied into line_buffer.
//
// A data record's bytes reach the store rule, in order, before its checksum
// is known; a bad record ends the run anyway, so nothing reaches the output.
#include "srec_in.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
constexpr std::size_t max_data_bytes = 255 - count_overhead;

constexpr int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

constexpr std::array<std::int8_t, 256> make_hex_values()
{
    std::array<std::int8_t, 256> values{};
    for (std::size_t c = 0; c < values.size(); ++c)
        values[c] = static_cast<std::int8_t>(
            hex_digit(static_cast<char>(static_cast<unsigned char>(c))));
    return values;
}
constexpr std::array<std::int8_t, 256> hex_values = make_hex_values();

// Values of every pair of characters for the data field: 0 to 0xFF, or
// not_hex when either character is not a hex digit.
constexpr std::uint16_t not_hex = 0x100;
constexpr std::array<std::uint16_t, 65536> make_pair_values()
{
    constexpr std::string_view digits = "0123456789ABCDEFabcdef";
    std::array<std::uint16_t, 65536> values{};
    for (std::uint16_t& value : values)
        value = not_hex;
    for (char high : digits)
        for (char low : digits)
            values[static_cast<unsigned char>(high) * 256U +
                   static_cast<unsigned char>(low)] =
                static_cast<std::uint16_t>(hex_digit(high) * 16 +
                                           hex_digit(low));
    return values;
}
constexpr std::array<std::uint16_t, 65536> pair_values = make_pair_values();

// Position of the first control character (below 0x20) in p[0..n), or n.
// Line feed, carriage return, NUL and Ctrl-Z are all control characters, so
// one test over many bytes at a time finds the end of a plain line and
// anything that needs care.
std::size_t find_control(const char* p, std::size_t n)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i highest_control = _mm_set1_epi8(0x1F);
    for (; i + 16 <= n; i += 16) {
        __m128i chars =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i control =
            _mm_cmpeq_epi8(_mm_min_epu8(chars, highest_control), chars);
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(control));
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#else
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        if (((word - 0x20 * ones) & ~word & high_bits) != 0)
            break;
    }
#endif
    while (i < n && static_cast<unsigned char>(p[i]) >= 0x20)
        ++i;
    return i;
}

#if defined(__SSE2__)
// Sixteen hex characters to eight bytes, adding them to *sum; false, with
// nothing stored, when any of them is not a hex digit.
bool decode_sixteen(const char* text, std::uint8_t* out, unsigned* sum)
{
    __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    __m128i digit = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
    __m128i is_digit =
        _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    // Either case of A to F becomes 0 to 5.
    __m128i letter = _mm_sub_epi8(_mm_or_si128(chars, _mm_set1_epi8(0x20)),
                                  _mm_set1_epi8('a'));
    __m128i is_letter =
        _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    if (_mm_movemask_epi8(_mm_or_si128(is_digit, is_letter)) != 0xFFFF)
        return false;
    __m128i nibbles = _mm_or_si128(
        _mm_and_si128(is_digit, digit),
        _mm_andnot_si128(is_digit, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    // Each 16-bit lane holds a pair: the high nibble in its low byte.
    __m128i bytes = _mm_or_si128(
        _mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4),
        _mm_srli_epi16(nibbles, 8));
    __m128i packed = _mm_packus_epi16(bytes, bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    __m128i total = _mm_sad_epu8(
        _mm_unpacklo_epi64(packed, _mm_setzero_si128()), _mm_setzero_si128());
    *sum += static_cast<unsigned>(_mm_cvtsi128_si32(total));
    return true;
}
#endif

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
    for (std::size_t i = find_control(start, limit); i < limit;
         i += 1 + find_control(start + i + 1, limit - i - 1)) {
        char c = start[i];
        if (c == '\n') {
            block_start += i + 1;
            *length = i + 1;
            return start;
        }
        if (c == '\r' || c == '\0' || c == dos_eof)
            break;
        // Any other control character is ordinary text.
    }
    return copy_piece(input, length);
}

// Decodes up to `wanted` bytes of hex pairs from the data field of a record
// text of `length` characters, adding them to *sum; returns how many were
// decoded before the first pair that is not hex or that runs past the end
// of the text.
std::size_t decode_data(const char* field, std::size_t length,
                        std::size_t wanted, std::uint8_t* out, unsigned* sum)
{
    std::size_t whole_pairs = (length - data_position) / 2;
    std::size_t n = wanted < whole_pairs ? wanted : whole_pairs;
    std::size_t i = 0;
#if defined(__SSE2__)
    while (i + 8 <= n && decode_sixteen(field + 2 * i, out + i, sum))
        i += 8;
#endif
    for (; i < n; ++i) {
        unsigned pair =
            static_cast<unsigned>(static_cast<unsigned char>(field[2 * i]))
                << 8 |
            static_cast<unsigned char>(field[2 * i + 1]);
        unsigned value = pair_values[pair];
        if ((value & not_hex) != 0)
            return i;
        out[i] = static_cast<std::uint8_t>(value);
        *sum += value;
    }
    return n;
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

    // The whole data field is decoded first; the bytes before a bad digit
    // still reach the store rule, in order, before the run ends.
    std::uint8_t data[max_data_bytes];
    std::size_t wanted = count > count_overhead
                             ? static_cast<std::size_t>(count - count_overhead)
                             : 0;
    unsigned sum =
        static_cast<unsigned>(count + (address >> 8) + (address & 0xFF));
    std::size_t decoded =
        decode_data(text + data_position, length, wanted, data, &sum);
    store_bytes(static_cast<std::uint16_t>(address), data, decoded, input_name,
                line_number, text);
    if (decoded < wanted)
        return line_result::fatal;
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
    (void)std::setvbuf(input, nullptr, _IONBF, 0);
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
