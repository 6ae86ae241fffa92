// The S-record reader.
//
// The input keeps DOS text rules on every host: carriage returns vanish
// wherever they stand, Ctrl-Z ends the input, a line is taken in pieces of
// at most 515 characters (the longest legal record, 514, and its line feed),
// and a NUL ends the text of its piece.  The file is read in binary in large
// blocks; a piece that lies whole in the block and holds none of those
// special characters is used where it lies, and only the rest is copied into
// line_buffer.
//
// Each record type is read by its own layout: S1, S2 and S3 carry data at a
// 2-, 3- and 4-byte address, S5 and S6 a 2- and 3-byte record count that is
// checked and not stored, S7, S8 and S9 end the data, S0 is skipped, and
// any other type is read as S1.  Every field is decoded within the record
// text, whatever lies beyond it in the block.
//
// A data record's bytes reach the store rule, in order, before its checksum
// is known; a bad record ends the run anyway, so nothing reaches the output.
#include "srec_in.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.hpp"
#include "digits.hpp"
#include "kernels.hpp"
#include "memory_image.hpp"
#include "messages.hpp"
#include "refused_summary.hpp"
#if defined(_WIN32)
#include "windows_names.hpp"
#endif

char line_buffer[line_capacity + 1];
std::int16_t line_number;

namespace
{

constexpr char dos_eof = 0x1A;
constexpr unsigned good_sum = 0xFF;
constexpr std::size_t count_position = 2;
constexpr std::size_t address_position = 4;
// The most data bytes a record can carry: count 0xFF less an S1 address
// and the checksum.
constexpr std::size_t max_data_bytes = 0xFF - 3;

enum class record_kind { header, data, count, end };

struct record_layout {
    record_kind kind;
    std::size_t address_bytes; // of the address or record count field
};

record_layout layout_of(char type)
{
    switch (type) {
    case '0':
        return {record_kind::header, 0};
    case '2':
        return {record_kind::data, 3};
    case '3':
        return {record_kind::data, 4};
    case '5':
        return {record_kind::count, 2};
    case '6':
        return {record_kind::count, 3};
    case '7':
    case '8':
    case '9':
        return {record_kind::end, 0};
    default:
        return {record_kind::data, 2};
    }
}

// The input is read in blocks of this size; the tests build the tool with a
// small one, so that every kind of line can be put across a boundary.
#if defined(ROMTIDY_INPUT_BLOCK)
constexpr std::size_t block_capacity = ROMTIDY_INPUT_BLOCK;
#else
constexpr std::size_t block_capacity = std::size_t{128} * 1024;
#endif
char block[block_capacity];
// The first read is smaller: a run's first touch of fresh memory costs more
// than a read, and most files are small.
constexpr std::size_t first_read = block_capacity < std::size_t{32} * 1024
                                       ? block_capacity
                                       : std::size_t{32} * 1024;

// A place in the file as the explanations name it: its line and column in
// decimal, counted from 1.
struct place_text {
    char line[decimal_text_room];
    char column[decimal_text_room];
};

place_text place_at(unsigned long long line, unsigned long long column)
{
    place_text p;
    (void)decimal_text(p.line, line);
    (void)decimal_text(p.column, column);
    return p;
}

// Everything the reader keeps while it reads one file; reset for each.
struct reader_state {
    std::size_t block_start;
    std::size_t block_end;
    bool block_read;          // a block has been read
    bool input_over;          // end of file, Ctrl-Z or a read error
    int read_error;           // errno of a failed read, 0 when none failed
    bool ctrl_z;              // a Ctrl-Z ended the input
    place_text ctrl_z_at;     // ... there
    std::size_t after_ctrl_z; // the end of the block the Ctrl-Z was in
    bool any_input;           // the file is not empty
    bool byte_order_mark;     // it begins with the UTF-8 one
    bool utf16;               // it begins as UTF-16 text does
    bool text_hidden;         // the Ctrl-Z hid text after it
    // Where the current piece begins in the file, and where the next one
    // does: a piece that ends with a line feed is followed by a new line,
    // one cut at 515 characters by the rest of its own.
    unsigned long long line;
    unsigned long long column;
    unsigned long long next_line;
    unsigned long long next_column;
    // The current piece was copied, carriage returns left out, so that
    // piece_offsets hold where each of its characters stood.
    bool offsets_kept;
    // Why the current piece's text is shorter than a whole line: a NUL, or
    // the piece being the first part of a longer line.
    bool nul;
    bool cut_at_capacity;
    // The data records read, and those of them at 0x8000 and above, the
    // first of which stands at first_skipped.
    unsigned long long data_records;
    unsigned long long skipped_records;
    place_text first_skipped;
};
reader_state reader;
// For each character of a copied piece, and for the end of its text, how
// many bytes of the file lie between the piece's start and it.
std::size_t piece_offsets[line_capacity + 1];

// The file column of character `index` of the current piece.
unsigned long long column_at(std::size_t index)
{
    return reader.column + (reader.offsets_kept ? piece_offsets[index] : index);
}

// The console's 16-bit line number `lines` on from the current one.
std::int16_t line_number_after(std::size_t lines)
{
    return static_cast<std::int16_t>(static_cast<std::size_t>(line_number) +
                                     lines);
}

// A byte-order mark of UTF-16, or two characters each followed by a NUL,
// as ASCII is in UTF-16LE (what PowerShell 5's > writes), or each after
// one, as in UTF-16BE.
bool looks_like_utf16(const char* bytes, std::size_t n)
{
    auto at = [&](std::size_t i) {
        return static_cast<unsigned char>(bytes[i]);
    };
    if (n >= 2 &&
        ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF)))
        return true;
    if (n < 4)
        return false;
    return (at(0) != 0 && at(1) == 0 && at(2) != 0 && at(3) == 0) ||
           (at(0) == 0 && at(1) != 0 && at(2) == 0 && at(3) != 0);
}

// The input ends at a Ctrl-Z at `line`, `column`: nothing after it is
// input, not even the rest of the block.
void end_at_ctrl_z(unsigned long long line, unsigned long long column)
{
    reader.input_over = true;
    reader.ctrl_z = true;
    reader.ctrl_z_at = place_at(line, column);
    reader.after_ctrl_z = reader.block_end;
    reader.block_end = reader.block_start;
}

bool refill(std::FILE* input)
{
    if (reader.input_over)
        return false;
    reader.block_start = 0;
    errno = 0;
    reader.block_end = std::fread(
        block, 1, reader.block_read ? block_capacity : first_read, input);
    if (!reader.block_read) {
        reader.byte_order_mark =
            reader.block_end >= 3 && std::memcmp(block, "\xEF\xBB\xBF", 3) == 0;
        reader.utf16 = looks_like_utf16(block, reader.block_end);
    }
    reader.block_read = true;
    reader.any_input = reader.any_input || reader.block_end > 0;
    if (reader.block_end == 0) {
        reader.input_over = true;
        if (std::ferror(input) != 0)
            reader.read_error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

// The careful path: one piece copied into line_buffer.
char* copy_piece(std::FILE* input, std::size_t* length)
{
    std::size_t n = 0;
    std::size_t taken = 0; // bytes of the file, carriage returns too
    while (n < line_capacity) {
        if (reader.block_start == reader.block_end && !refill(input))
            break;
        char c = block[reader.block_start++];
        if (c == dos_eof) {
            end_at_ctrl_z(reader.line, reader.column + taken);
            break;
        }
        ++taken;
        if (c == '\r')
            continue;
        piece_offsets[n] = taken - 1;
        line_buffer[n++] = c;
        if (c == '\n')
            break;
    }
    piece_offsets[n] = taken;
    reader.offsets_kept = true;
    bool whole_line = n > 0 && line_buffer[n - 1] == '\n';
    reader.next_line = whole_line ? reader.line + 1 : reader.line;
    reader.next_column = whole_line ? 1 : reader.column + taken;
    // A piece cut short by a read error is not handled at all.
    if (n == 0 || reader.read_error != 0)
        return nullptr;
    line_buffer[n] = '\0';
    *length = std::strlen(line_buffer);
    reader.nul = *length < n;
    reader.cut_at_capacity = n == line_capacity && !whole_line;
    return line_buffer;
}

// The next piece of input, or nullptr at its end.  *length is the length of
// its text, up to a NUL; a final line feed is part of it.
char* next_piece(std::FILE* input, std::size_t* length)
{
    reader.line = reader.next_line;
    reader.column = reader.next_column;
    if (plain_build)
        return copy_piece(input, length);
    std::size_t avail = reader.block_end - reader.block_start;
    std::size_t limit = avail < line_capacity ? avail : line_capacity;
    char* start = block + reader.block_start;
    for (std::size_t i = find_control(start, limit); i < limit;
         i += 1 + find_control(start + i + 1, limit - i - 1)) {
        char c = start[i];
        if (c == '\n') {
            reader.block_start += i + 1;
            reader.offsets_kept = false;
            reader.nul = false;
            reader.cut_at_capacity = false;
            reader.next_line = reader.line + 1;
            reader.next_column = 1;
            *length = i + 1;
            return start;
        }
        if (c == '\r' || c == '\0' || c == dos_eof)
            break;
        // Any other control character is ordinary text.
    }
    return copy_piece(input, length);
}

// After reading stops at a line that is not a record: whether anything but
// blank lines, spaces and tabs follows it in the input.
bool is_blank(char c)
{
    return c == '\n' || c == '\r' || c == ' ' || c == '\t';
}

bool all_blank(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (!is_blank(text[i]))
            return false;
    return true;
}

// Whether the Ctrl-Z that ended the input hid text after it, which is
// worth naming only then; the file is read on to the first such byte.
bool text_after_ctrl_z(std::FILE* input)
{
    std::size_t at = reader.block_start;
    std::size_t end = reader.after_ctrl_z;
    for (;;) {
        for (; at < end; ++at)
            if (!is_blank(block[at]) && block[at] != dos_eof)
                return true;
        at = 0;
        end = std::fread(block, 1, block_capacity, input);
        if (end == 0)
            return false;
    }
}

// What more_text_follows found: where its first character stands, and
// whether it begins a line with 'S', as a record does.
struct text_after {
    place_text at;
    bool record;
};

// Whether text other than blanks follows the last piece read, up to the end
// of the input or a Ctrl-Z, which ends it there as it would have ended
// reading.
bool more_text_follows(std::FILE* input, text_after* found)
{
    unsigned long long line = reader.next_line;
    unsigned long long column = reader.next_column;
    bool line_start = column == 1; // only carriage returns on it so far
    do {
        while (reader.block_start < reader.block_end) {
            char c = block[reader.block_start++];
            if (c == dos_eof) {
                end_at_ctrl_z(line, column);
                return false;
            }
            if (!is_blank(c)) {
                *found = {place_at(line, column), line_start && c == 'S'};
                return true;
            }
            line_start = c == '\n' || (line_start && c == '\r');
            column = c == '\n' ? 1 : column + 1;
            line += c == '\n' ? 1 : 0;
        }
    } while (refill(input));
    return false;
}

// Decodes up to `wanted` bytes of hex pairs from a data field of `chars`
// characters, adding them to *sum; returns how many were decoded before the
// first pair that is not hex or that runs past the end of the field.
std::size_t decode_data(const char* field, std::size_t chars,
                        std::size_t wanted, std::uint8_t* out, unsigned* sum)
{
    std::size_t whole_pairs = chars / 2;
    return decode_pairs(field, wanted < whole_pairs ? wanted : whole_pairs, out,
                        sum);
}

// The value of `bytes` bytes, most significant first.
std::uint32_t big_endian(const std::uint8_t* bytes, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// The input's name as standard error shows it, on one line.
char shown_input_text[shown_name_room];
const char* shown_input = "";

// One record text being read: where it is, what it is called in messages.
struct record_text {
    const char* text;
    std::size_t length;
    const char* input_name;
};

// The first of `chars` characters from `position` that is not a hex digit;
// the length of the text when they run past its end.
std::size_t first_bad(const record_text& r, std::size_t position,
                      std::size_t chars)
{
    for (std::size_t i = position; i < position + chars; ++i)
        if (i >= r.length || hex_digit(r.text[i]) < 0)
            return i;
    return position + chars;
}

// The place of character `index` of the current piece.
place_text place_of(std::size_t index)
{
    return place_at(reader.line, column_at(index));
}

// Whether the current piece's text ended because the file did: no line
// feed ends it, and nothing else cut it short.
bool at_file_end()
{
    return reader.next_line == reader.line && !reader.nul &&
           !reader.cut_at_capacity && !reader.ctrl_z;
}

// Where a record that ends early is said to end: just past its text, or at
// its last byte when the file ends there, which is the last place an editor
// can show.
place_text end_of(const record_text& r)
{
    return place_of(at_file_end() && r.length > 0 ? r.length - 1 : r.length);
}

// The explanations' small pieces of text are formatted into buffers of
// their callers, each with room for the longest it can be.

// A character as the explanations show it: 'G', or '\x80' when it is not
// printable.
const char* quoted_char(char (&out)[8], char c)
{
    auto byte = static_cast<unsigned char>(c);
    const char text[2] = {c, '\0'};
    bool plain = byte >= 0x20 && byte < 0x7F && c != '\'' && c != '\\';
    return plain ? format_string<quoted_char_format>(out, sizeof out, text)
                 : format_string<quoted_byte_format>(out, sizeof out, byte);
}

// Why a record text ended early, for the messages that say it ends there
// or that its checksum is wrong; only the first kind (`cut`) says that the
// file ended it, since a last line needs no line feed.
const char* cut_note(char (&out)[64], const record_text& r, bool cut)
{
    if (reader.nul) {
        char column[decimal_text_room];
        return format_string<note_nul>(
            out, sizeof out, decimal_text(column, column_at(r.length)));
    }
    if (reader.cut_at_capacity)
        return note_piece;
    if (reader.ctrl_z)
        return note_ctrl_z;
    return cut && at_file_end() ? note_file_end : "";
}

// Explains on standard error why a field could not be read: `bad` is its
// first character that is not a hex digit, or the end of the text.
void explain_field(const record_text& r, std::size_t bad, const char* field)
{
    if (bad >= r.length) {
        place_text at = end_of(r);
        char note[64];
        error_print<why_field_cut>(shown_input, at.line, at.column, field,
                                   cut_note(note, r, true));
        return;
    }
    place_text at = place_of(bad);
    char shown[8];
    error_print<why_not_hex>(shown_input, at.line, at.column, field,
                             quoted_char(shown, r.text[bad]));
}

void explain_data(const record_text& r, std::size_t position,
                  std::size_t decoded, std::size_t wanted)
{
    std::size_t bad = first_bad(r, position + 2 * decoded, 2);
    if (bad >= r.length) {
        place_text at = end_of(r);
        char note[64];
        error_print<why_data_cut>(
            shown_input, at.line, at.column, static_cast<int>(decoded),
            static_cast<int>(wanted), cut_note(note, r, true));
        return;
    }
    char field[24];
    explain_field(r, bad,
                  format_string<data_byte_field>(
                      field, sizeof field, static_cast<int>(decoded + 1)));
}

// A field of `bytes` hex pairs at `position`, most significant first; false
// with the reason explained when it is not all hex or runs past the text.
bool decode_field(const record_text& r, std::size_t position, std::size_t bytes,
                  const char* field, std::uint32_t* value)
{
    std::uint8_t decoded[4];
    unsigned sum = 0;
    if (position + 2 * bytes > r.length ||
        decode_pairs(r.text + position, bytes, decoded, &sum) != bytes) {
        explain_field(r, first_bad(r, position, 2 * bytes), field);
        return false;
    }
    *value = big_endian(decoded, bytes);
    return true;
}

enum class line_result { go_on, end, not_record, fatal };

// A data or count record: count, address or record count, data, checksum.
line_result read_record(const record_text& r, record_layout layout)
{
    std::uint32_t count = 0;
    if (!decode_field(r, count_position, 1, "count field", &count))
        return line_result::fatal;
    std::uint32_t address = 0;
    const char* field_name = layout.kind == record_kind::data
                                 ? "address field"
                                 : "record count field";
    if (!decode_field(r, address_position, layout.address_bytes, field_name,
                      &address))
        return line_result::fatal;
    if (layout.kind == record_kind::data) {
        ++reader.data_records;
        if (address >= skipped_address) {
            if (reader.skipped_records++ == 0)
                reader.first_skipped = place_of(0);
            return line_result::go_on;
        }
    }

    unsigned sum = count;
    for (std::size_t i = 0; i < layout.address_bytes; ++i)
        sum += (address >> (8 * i)) & 0xFF;
    // The whole data field is decoded first; the bytes before a bad digit
    // still reach the store rule, in order, before the run ends.
    std::size_t overhead = layout.address_bytes + 1;
    std::size_t wanted = count > overhead ? count - overhead : 0;
    std::size_t position = address_position + 2 * layout.address_bytes;
    // A record that lands wholly on erased cells is decoded straight into
    // them; any other goes through the store rule byte by byte.
    std::uint8_t* cells =
        layout.kind == record_kind::data
            ? erased_run(static_cast<std::uint16_t>(address), wanted)
            : nullptr;
    std::uint8_t data[max_data_bytes];
    std::size_t decoded =
        decode_data(r.text + position, r.length - position, wanted,
                    cells != nullptr ? cells : data, &sum);
    if (cells != nullptr)
        keep_run(static_cast<std::uint16_t>(address), decoded, reader.line,
                 false);
    else if (layout.kind == record_kind::data)
        store_bytes(static_cast<std::uint16_t>(address), data, decoded,
                    {r.input_name, line_number, r.text, reader.line});
    if (decoded < wanted) {
        explain_data(r, position, decoded, wanted);
        return line_result::fatal;
    }
    // The checksum is the last two characters, wherever the data ended.
    std::uint32_t checksum = 0;
    if (!decode_field(r, r.length - 2, 1, "checksum field", &checksum))
        return line_result::fatal;
    unsigned total = (sum + checksum) & 0xFF;
    if (total != good_sum) {
        console_print<checksum_format>(line_number, total);
        place_text at = place_of(r.length - 2);
        char note[64];
        error_print<why_checksum>(
            shown_input, at.line, at.column, static_cast<unsigned>(checksum),
            (good_sum - sum) & 0xFFU, cut_note(note, r, false));
        return line_result::fatal;
    }
    if (layout.kind == record_kind::count && address != reader.data_records) {
        place_text at = place_of(address_position);
        char stated[decimal_text_room];
        char counted[counted_text_room];
        error_print<why_count_differs>(
            shown_input, at.line, at.column, decimal_text(stated, address),
            counted_text<some_data_records>(counted, reader.data_records,
                                            one_data_record));
    }
    return line_result::go_on;
}

line_result read_line(char* text, std::size_t length, const char* input_name)
{
    if (length < 2 || text[0] != 'S')
        return line_result::not_record;
    record_layout layout = layout_of(text[1]);
    if (layout.kind == record_kind::header)
        return line_result::go_on;
    if (layout.kind == record_kind::end)
        return line_result::end;
    if (text[length - 1] == '\n')
        --length;
    // The record text is handed on as a C string; only its own characters
    // are decoded.
    text[length] = '\0';
    return read_record({text, length, input_name}, layout);
}

// The fast path: a data record that lies whole in the block, with its line
// feed where its count field puts it and nothing but hex digits from the
// count field to the checksum, holds no character that the DOS rules would
// take out, so it is the piece the careful path would read.  Its fields are
// decoded straight from the block, and its data straight into the image when
// it lands on erased cells; only a record found good changes anything.
// Every other line, a bad checksum included, is left to the careful path,
// which reads it exactly as if this path did not exist.

// Reads the record at text[0..avail) if it is one for the fast path; the
// length of its line, or 0 when the careful path is to read it.
// `before` is the number of lines this path has read since the careful one.
std::size_t read_fast_record(char* text, std::size_t avail,
                             const char* input_name, std::size_t before)
{
    if (avail < address_position || text[0] != 'S' || text[1] < '1' ||
        text[1] > '3')
        return 0;
    std::size_t address_bytes = layout_of(text[1]).address_bytes;
    // The count and the address pair by pair, inline: this runs for every
    // record of a large file.
    int count_value = hex_pair_value(text + count_position);
    if (count_value < 0 ||
        static_cast<std::size_t>(count_value) < address_bytes + 1)
        return 0;
    auto count = static_cast<std::size_t>(count_value);
    std::size_t end = address_position + 2 * count;
    if (end >= avail || text[end] != '\n')
        return 0;
    auto sum = static_cast<unsigned>(count);
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < address_bytes; ++i) {
        int byte = hex_pair_value(text + address_position + 2 * i);
        if (byte < 0)
            return 0;
        address = address << 8 | static_cast<std::uint32_t>(byte);
        sum += static_cast<unsigned>(byte);
    }
    const char* data = text + address_position + 2 * address_bytes;
    if (address >= skipped_address) {
        // Passed over unread, as the careful path does; it must still hold
        // nothing that the DOS rules take out.
        if (!free_of_controls(data,
                              static_cast<std::size_t>(text + end - data)))
            return 0;
        if (reader.skipped_records++ == 0)
            reader.first_skipped =
                place_at(reader.next_line + before,
                         before == 0 ? reader.next_column : 1);
        return end + 1;
    }
    int checksum = hex_pair_value(text + end - 2);
    if (checksum < 0)
        return 0;
    sum += static_cast<unsigned>(checksum);
    std::size_t n = count - address_bytes - 1;
    auto at = static_cast<std::uint16_t>(address);
    std::uint8_t* cells = erased_run(at, n);
    std::uint8_t bytes[max_data_bytes];
    std::uint8_t* out = cells != nullptr ? cells : bytes;
    unsigned head_sum = sum;
    std::size_t decoded = decode_pairs(data, n, out, &sum);
    if (decoded != n || (sum & 0xFF) != good_sum) {
        if (cells != nullptr)
            give_back_run(at, decoded);
        return 0;
    }

    unsigned long long file_line = reader.next_line + before;
    if (cells != nullptr) {
        // Bytes that all hold the erased value are the only ones that sum
        // to 0xFF each.
        keep_run(at, n, file_line, sum - head_sum == 0xFFU * n);
    } else {
        // The warnings show the record without its line feed.
        text[end] = '\0';
        store_bytes(at, bytes, n,
                    {input_name, line_number_after(before), text, file_line});
    }
    return end + 1;
}

// Reads records by the fast path for as long as they come; whether it read
// any.
bool read_fast_records(const char* input_name)
{
    if (plain_build)
        return false;
    std::size_t start = reader.block_start;
    std::size_t lines = 0;
    for (std::size_t length;
         (length = read_fast_record(block + start, reader.block_end - start,
                                    input_name, lines)) != 0;
         start += length)
        ++lines;
    if (lines == 0)
        return false;
    reader.block_start = start;
    line_number = line_number_after(lines);
    // Every record this path reads is a data record.
    reader.data_records += lines;
    reader.next_line += lines;
    reader.next_column = 1;
    return true;
}

// Where reading stopped at a line that is not a record, and what that line
// looks like, for the notes that follow.
struct stop_point {
    bool stopped; // at a line that is not a record
    bool ended;   // at an end record
    bool rest;    // ... at the rest of a line past its first piece
    place_text at;
    const char* looks_like; // the reason the image is empty, or nullptr
};

bool has_controls(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) < 0x20 && text[i] != '\t' &&
            text[i] != '\n')
            return true;
    return false;
}

stop_point stopped_at(const char* text, std::size_t length)
{
    stop_point stop{true, false, reader.column > 1, place_of(0), nullptr};
    bool first = reader.line == 1 && reader.column == 1;
    // The rest of a long line is no line of its own: what it begins with
    // says nothing of what kind of text the file is.
    if (stop.rest)
        return stop;
    if (first && reader.utf16)
        stop.looks_like = empty_utf16;
    else if (first && reader.byte_order_mark)
        stop.looks_like = empty_bom;
    else if (length >= 2 && text[0] == 's' && text[1] >= '0' && text[1] <= '9')
        stop.looks_like = empty_lowercase;
    else if (length >= 1 && text[0] == ':')
        stop.looks_like = empty_intel_hex;
    else if (reader.nul || has_controls(text, length))
        stop.looks_like = empty_binary;
    return stop;
}

void explain_stop(const stop_point& stop)
{
    if (reader.column > 1)
        error_print<why_rest_not_record>(shown_input, stop.at.line,
                                         stop.at.column);
    else
        error_print<why_not_record>(shown_input, stop.at.line, stop.at.column);
}

// Why a run that read its input whole left the image empty: the first
// reason that holds, and the place that shows it, or nullptr.  No reason
// (nullptr) is for every data record skipped, said in a form of its own.
struct empty_note {
    const char* reason;
    const place_text* at;
};

bool all_skipped()
{
    return reader.skipped_records > 0 &&
           reader.data_records == reader.skipped_records;
}

empty_note empty_note_for(const stop_point& stop)
{
    if (!reader.any_input)
        return {empty_input, nullptr};
    if (stop.looks_like != nullptr)
        return {stop.looks_like, &stop.at};
    if (all_skipped())
        return {nullptr, &reader.first_skipped};
    // With nothing stored, no cell can have refused a byte: each was past
    // the image.
    if (any_byte_refused())
        return {empty_dropped, nullptr};
    if (reader.data_records > reader.skipped_records)
        return {empty_no_bytes, nullptr};
    // No data record came before the line that ended reading.
    if (stop.ended)
        return {empty_ended, &stop.at};
    if (stop.stopped)
        return {stop.rest ? empty_rest_not_record : empty_not_record, &stop.at};
    if (reader.ctrl_z && reader.text_hidden)
        return {empty_ctrl_z, &reader.ctrl_z_at};
    return {empty_no_records, nullptr};
}

void explain_empty_image(const stop_point& stop)
{
    empty_note note = empty_note_for(stop);
    if (note.reason == nullptr) {
        char number[decimal_text_room];
        const char* count = decimal_text(number, reader.skipped_records);
        const place_text& at = *note.at;
        if (reader.skipped_records == 1)
            error_print<why_one_skipped>(shown_input, at.line, at.column);
        else
            error_print<why_all_skipped>(shown_input, at.line, at.column,
                                         count);
    } else if (note.at != nullptr) {
        error_print<why_empty_at>(shown_input, note.at->line, note.at->column,
                                  note.reason);
    } else {
        error_print<why_empty>(shown_input, note.reason);
    }
}

} // namespace

void reset_reader()
{
    reader = reader_state{};
    reader.line = reader.next_line = 1;
    reader.column = reader.next_column = 1;
    line_number = 1;
}

bool read_records(const char* input_name)
{
    shown_input = show_name(shown_input_text, input_name);
#if defined(_WIN32)
    std::FILE* input = utf8_fopen(input_name, "rb");
#else
    std::FILE* input = std::fopen(input_name, "rb");
#endif
    if (input == nullptr) {
        int reason = errno;
        console_print<cant_open_format>(input_name);
        error_print<why_file>(shown_input, "open", std::strerror(reason));
        return false;
    }
    (void)std::setvbuf(input, nullptr, _IONBF, 0);

    line_result result = line_result::go_on;
    std::size_t length = 0;
    char* text;
    while (result == line_result::go_on) {
        if (read_fast_records(input_name))
            continue;
        if ((text = next_piece(input, &length)) == nullptr)
            break;
        result = read_line(text, length, input_name);
        if (result == line_result::go_on)
            line_number = line_number_after(1);
    }
    bool empty = low_address > high_address;
    stop_point stop{};
    text_after more{};
    if (result == line_result::not_record) {
        stop = stopped_at(text, length);
        bool more_text = more_text_follows(input, &more);
        if (!more_text && stop.looks_like == nullptr && all_blank(text, length))
            stop.stopped = false; // a blank last line stops nothing
        // One cause, one line: the empty image's reason, when it names this
        // place, says what the line is.
        if (more_text && !(empty && empty_note_for(stop).at == &stop.at))
            explain_stop(stop);
    } else if (result == line_result::end) {
        char end_line[decimal_text_room];
        (void)decimal_text(end_line, reader.line);
        stop_point at_end{false, true, false, place_of(0), nullptr};
        if (more_text_follows(input, &more)) {
            stop = at_end;
            if (more.record)
                error_print<why_after_end>(shown_input, more.at.line,
                                           more.at.column, end_line);
        }
    }
    // A Ctrl-Z where reading would have gone on.
    reader.text_hidden =
        reader.ctrl_z && empty &&
        (result == line_result::go_on ||
         (result == line_result::not_record && !stop.stopped)) &&
        text_after_ctrl_z(input);
    // Nothing was written to it, so closing it cannot lose anything.
    (void)std::fclose(input);
    print_refused_summary(shown_input);

    if (result == line_result::fatal)
        return false;
    if (result == line_result::go_on && reader.read_error != 0) {
        console_print<cant_read_format>(input_name);
        error_print<why_file>(shown_input, "read",
                              std::strerror(reader.read_error));
        return false;
    }
    if (low_address > high_address)
        explain_empty_image(stop);
    return true;
}
