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
#include "explanations.hpp"
#include "file_calls.hpp"
#include "kernels.hpp"
#include "memory_image.hpp"
#include "messages.hpp"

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

// Everything the reader keeps while it reads one file; reset for each.
struct reader_state {
    std::size_t block_start;
    std::size_t block_end;
    bool block_read;          // a block has been read
    bool input_over;          // end of file, Ctrl-Z or a read error
    int read_error;           // errno of a failed read, 0 when none failed
    std::size_t after_ctrl_z; // the end of the block the Ctrl-Z was in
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
    // What the explanations are told of the input as a whole.
    read_outcome seen;
};
reader_state reader;
// For each character of a copied piece, and for the end of its text, how
// many bytes of the file lie between the piece's start and it.
std::size_t piece_offsets[line_capacity + 1];

// The current piece, `length` characters of `text`, as the explanations
// take it.
piece_seen current_piece(const char* text, std::size_t length)
{
    return {text,
            length,
            reader.line,
            reader.column,
            reader.offsets_kept ? piece_offsets : nullptr,
            reader.next_line != reader.line,
            reader.nul,
            reader.cut_at_capacity,
            reader.seen.ctrl_z};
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
    reader.seen.ctrl_z = true;
    reader.seen.ctrl_z_at = place_at(line, column);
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
        reader.seen.byte_order_mark =
            reader.block_end >= 3 && std::memcmp(block, "\xEF\xBB\xBF", 3) == 0;
        reader.seen.utf16 = looks_like_utf16(block, reader.block_end);
    }
    reader.block_read = true;
    reader.seen.any_input = reader.seen.any_input || reader.block_end > 0;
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

// The fields that both record paths decode alike, the count, the address or
// record count and the checksum, each from a text that holds it whole: the
// careful path checks its record's length first, and the fast path's record
// lies whole in the block.  Every record of a large file comes here, so
// they are decoded pair by pair, inline.

// The count field, or -1 when it is not hex.
inline int count_field(const char* text)
{
    return hex_pair_value(text + count_position);
}

// The address or record count field of `bytes` bytes, most significant
// first, and the sum of its bytes; false when it is not all hex.
inline bool address_field(const char* text, std::size_t bytes,
                          std::uint32_t* address, unsigned* sum)
{
    std::uint32_t value = 0;
    unsigned bytes_sum = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        int byte = hex_pair_value(text + address_position + 2 * i);
        if (byte < 0)
            return false;
        value = value << 8 | static_cast<std::uint32_t>(byte);
        bytes_sum += static_cast<unsigned>(byte);
    }
    *address = value;
    *sum = bytes_sum;
    return true;
}

// The checksum of a record of `length` characters: its last two, wherever
// its data ended; -1 when they are not hex.
inline int checksum_field(const char* text, std::size_t length)
{
    return hex_pair_value(text + length - 2);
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

// One record text being read: where it is, what it is called in messages.
struct record_text {
    const char* text;
    std::size_t length;
    const char* input_name;
};

piece_seen piece_of(const record_text& r)
{
    return current_piece(r.text, r.length);
}

// A data or count record: count, address or record count, data, checksum.
line_result read_record(const record_text& r, record_layout layout)
{
    int count = r.length < address_position ? -1 : count_field(r.text);
    if (count < 0) {
        explain_field(piece_of(r), count_position, 2, "count field");
        return line_result::fatal;
    }
    std::uint32_t address = 0;
    unsigned address_sum = 0;
    if (address_position + 2 * layout.address_bytes > r.length ||
        !address_field(r.text, layout.address_bytes, &address, &address_sum)) {
        explain_field(piece_of(r), address_position, 2 * layout.address_bytes,
                      layout.kind == record_kind::data ? "address field"
                                                       : "record count field");
        return line_result::fatal;
    }
    if (layout.kind == record_kind::data) {
        ++reader.seen.data_records;
        if (address >= skipped_address) {
            if (reader.seen.skipped_records++ == 0)
                reader.seen.first_skipped = place_in(piece_of(r), 0);
            return line_result::go_on;
        }
    }

    unsigned sum = static_cast<unsigned>(count) + address_sum;
    // The whole data field is decoded first; the bytes before a bad digit
    // still reach the store rule, in order, before the run ends.
    std::size_t overhead = layout.address_bytes + 1;
    auto wanted = static_cast<std::size_t>(count) > overhead
                      ? static_cast<std::size_t>(count) - overhead
                      : 0;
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
        explain_data(piece_of(r), position, decoded, wanted);
        return line_result::fatal;
    }
    int checksum = checksum_field(r.text, r.length);
    if (checksum < 0) {
        explain_field(piece_of(r), r.length - 2, 2, "checksum field");
        return line_result::fatal;
    }
    unsigned total = (sum + static_cast<unsigned>(checksum)) & 0xFF;
    if (total != good_sum) {
        console_print<checksum_format>(line_number, total);
        explain_checksum(piece_of(r), static_cast<unsigned>(checksum),
                         (good_sum - sum) & 0xFFU);
        return line_result::fatal;
    }
    if (layout.kind == record_kind::count &&
        address != reader.seen.data_records)
        explain_count(piece_of(r), address_position, address,
                      reader.seen.data_records);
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
// decoded as the careful path decodes them, straight from the block, and its
// data straight into the image when it lands on erased cells; only a record
// found good changes anything.  Every other line, a bad checksum included,
// is left to the careful path, which reads it exactly as if this path did
// not exist.

// Reads the record at text[0..avail) if it is one for the fast path; the
// length of its line, or 0 when the careful path is to read it.
// `before` is the number of lines this path has read since the careful one.
// Always inline in its loop: a call for each record costs more than the
// record's own checks.
__attribute__((always_inline)) inline std::size_t
read_fast_record(char* text, std::size_t avail, const char* input_name,
                 std::size_t before)
{
    if (avail < address_position || text[0] != 'S' || text[1] < '1' ||
        text[1] > '3')
        return 0;
    std::size_t address_bytes = layout_of(text[1]).address_bytes;
    int count_value = count_field(text);
    if (count_value < 0 ||
        static_cast<std::size_t>(count_value) < address_bytes + 1)
        return 0;
    auto count = static_cast<std::size_t>(count_value);
    std::size_t end = address_position + 2 * count;
    if (end >= avail || text[end] != '\n')
        return 0;
    std::uint32_t address = 0;
    unsigned address_sum = 0;
    if (!address_field(text, address_bytes, &address, &address_sum))
        return 0;
    const char* data = text + address_position + 2 * address_bytes;
    if (address >= skipped_address) {
        // Passed over unread, as the careful path does; it must still hold
        // nothing that the DOS rules take out.
        if (!free_of_controls(data,
                              static_cast<std::size_t>(text + end - data)))
            return 0;
        if (reader.seen.skipped_records++ == 0)
            reader.seen.first_skipped =
                place_at(reader.next_line + before,
                         before == 0 ? reader.next_column : 1);
        return end + 1;
    }
    int checksum = checksum_field(text, end);
    if (checksum < 0)
        return 0;
    unsigned sum = static_cast<unsigned>(count) + address_sum +
                   static_cast<unsigned>(checksum);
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
// any.  Always inline in read_records' loop: left to itself, the optimiser
// makes it a call of its own, which costs `full` 0.9 % of its instructions.
__attribute__((always_inline)) inline bool
read_fast_records(const char* input_name)
{
    if (plain_build)
        return false;
    std::size_t start = reader.block_start;
    // Nothing that this path calls refills the block.
    const std::size_t block_end = reader.block_end;
    std::size_t lines = 0;
    for (std::size_t length;
         (length = read_fast_record(block + start, block_end - start,
                                    input_name, lines)) != 0;
         start += length)
        ++lines;
    if (lines == 0)
        return false;
    reader.block_start = start;
    line_number = line_number_after(lines);
    // Every record this path reads is a data record.
    reader.seen.data_records += lines;
    reader.next_line += lines;
    reader.next_column = 1;
    return true;
}

// After reading stops, what follows the line it stopped at is looked at,
// and the explanations told.
void look_past_stop(std::FILE* input, line_result result, const char* text,
                    std::size_t length)
{
    read_outcome& seen = reader.seen;
    text_after more{};
    if (result == line_result::not_record) {
        // The line's text may lie in the block, which the look past it
        // refills: all that is decided from that text is decided first.
        bool blank = all_blank(text, length);
        seen.stop = stop_at_line(current_piece(text, length), seen);
        blank = blank && seen.stop.looks_like == nullptr;
        bool more_text = more_text_follows(input, &more);
        if (!more_text && blank)
            seen.stop.stopped = false; // a blank last line stops nothing
        if (more_text)
            explain_stop(seen);
    } else if (result == line_result::end) {
        if (more_text_follows(input, &more)) {
            seen.stop = stop_at_end(current_piece(text, length));
            if (more.record)
                explain_after_end(more.at, reader.line);
        }
    }
    // A Ctrl-Z where reading would have gone on.
    seen.text_hidden = ctrl_z_may_hide_text(seen) && text_after_ctrl_z(input);
}

} // namespace

void reset_reader()
{
    reader = reader_state{};
    reader.line = reader.next_line = 1;
    reader.column = reader.next_column = 1;
    line_number = 1;
}

// Kept out of the run's own code, where the optimiser otherwise puts the
// fast path's loop among registers it needs for the rest.
__attribute__((noinline)) bool read_records(const char* input_name)
{
    show_input_name(input_name);
    std::FILE* input = open_input_file(input_name);
    if (input == nullptr) {
        int reason = errno;
        console_print<cant_open_format>(input_name);
        error_print<why_file>(shown_input, "open", std::strerror(reason));
        return false;
    }
    (void)std::setvbuf(input, nullptr, _IONBF, 0);

    line_result result = line_result::go_on;
    std::size_t length = 0;
    char* text = nullptr;
    while (result == line_result::go_on) {
        if (read_fast_records(input_name))
            continue;
        if ((text = next_piece(input, &length)) == nullptr)
            break;
        result = read_line(text, length, input_name);
        if (result == line_result::go_on)
            line_number = line_number_after(1);
    }
    read_outcome& seen = reader.seen;
    seen.result = result;
    seen.image_empty = low_address > high_address;
    look_past_stop(input, result, text, length);
    // Nothing was written to it, so closing it cannot lose anything.
    (void)std::fclose(input);
    if (result == line_result::fatal)
        return false;
    if (result == line_result::go_on && reader.read_error != 0)
        return false;
    return true;
}

void explain_read_end(const char* input_name, bool any_refused)
{
    read_outcome& seen = reader.seen;
    seen.any_refused = any_refused;
    if (seen.result == line_result::go_on && reader.read_error != 0) {
        console_print<cant_read_format>(input_name);
        error_print<why_file>(shown_input, "read",
                              std::strerror(reader.read_error));
    } else if (seen.result != line_result::fatal && seen.image_empty) {
        explain_empty_image(seen);
    }
}
