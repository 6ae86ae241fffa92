// The warning blocks.
//
// A file that overlaps itself can warn millions of times, so the overlap
// block is a template: its four fixed lines are formatted once per run with
// the places of the address, old and new value noted, the line that names
// the record once per record from a frame formatted once per run.  A run of
// refused bytes goes out as one batch: the block is copied once and doubled
// in place, and each copy has its six hex fields rewritten.  The
// formatter's field positions are what make the template possible.
#include "warnings.hpp"

#include <cstring>

#include "console.hpp"
#include "digits.hpp"
#include "kernels.hpp"
#include "messages.hpp"

namespace
{

// Where the three values of one line of the block begin.
struct value_fields {
    std::size_t address;
    std::size_t old_value;
    std::size_t new_value;
};

// The record line's frame: the text up to its line number, already in place
// after the fixed lines, and the pieces that follow the line number and the
// record's text.
struct where_frame {
    std::size_t number; // where the line number goes; 0 when too long
    char between[16];
    std::size_t between_length;
    char after[16];
    std::size_t after_length;
};

struct overlap_template {
    char text[console_reserve_limit];
    // The four fixed lines, 0 while not formatted or when too long; the
    // frame is formatted with them.
    std::size_t head_length;
    // The record line after them, 0 while not formatted for this record or
    // when too long.
    std::size_t where_length;
    value_fields english;
    value_fields japanese;
    where_frame frame;
};
overlap_template overlap;

// The record the warnings name.
record_source record;

// The hex text of one refused byte's three values, made once and written
// into both lines of its block.
struct value_texts {
    char address[4];
    char kept[2];
    char offered[2];
};

value_texts texts_of(unsigned address, unsigned kept, unsigned offered)
{
    value_texts t{};
    put_hex_pair(t.address, address >> 8);
    put_hex_pair(t.address + 2, address);
    put_hex_pair(t.kept, kept);
    put_hex_pair(t.offered, offered);
    return t;
}

void put_fields(char* block, const value_fields& at, const value_texts& t)
{
    std::memcpy(block + at.address, t.address, sizeof t.address);
    std::memcpy(block + at.old_value, t.kept, sizeof t.kept);
    std::memcpy(block + at.new_value, t.offered, sizeof t.offered);
}

// The record line is made from a frame, formatted with the fixed lines and
// the input name in place: the line number and the record's text are written
// into it for each record, with the frame's own text between and after them.
void build_frame()
{
    char* at = overlap.text + overlap.head_length;
    std::size_t room = sizeof overlap.text - overlap.head_length;
    std::size_t fields[3] = {};
    std::size_t length =
        format_text<where_line>(at, room, fields, 3, record.input_name, 0, "");
    where_frame& f = overlap.frame;
    f.number = 0;
    if (length == 0)
        return;
    f.between_length = fields[2] - fields[1] - 1;
    f.after_length = length - fields[2];
    if (f.between_length > sizeof f.between || f.after_length > sizeof f.after)
        return;
    f.number = fields[1];
    std::memcpy(f.between, at + fields[1] + 1, f.between_length);
    std::memcpy(f.after, at + fields[2], f.after_length);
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
    add(format_text<overlap_line_1>(overlap.text, head_room, fields, 3, 0U, 0U,
                                    0U));
    overlap.english = {fields[0], fields[1], fields[2]};
    std::size_t second = used;
    add(format_text<overlap_line_2>(overlap.text + used, head_room - used,
                                    fields, 3, 0U, 0U, 0U));
    overlap.japanese = {second + fields[0], second + fields[1],
                        second + fields[2]};
    add(format_text<text_format>(overlap.text + used, head_room - used, nullptr,
                                 0, console_text(overlap_line_3)));
    add(format_text<text_format>(overlap.text + used, head_room - used, nullptr,
                                 0, console_text(ignored_line)));
    overlap.head_length = fits ? used : 0;
    if (fits)
        build_frame();
}

void build_where()
{
    overlap.where_length = 0;
    const where_frame& f = overlap.frame;
    if (f.number == 0)
        return;
    char* at = overlap.text + overlap.head_length;
    std::size_t room = sizeof overlap.text - overlap.head_length;
    char digits[decimal_room];
    char* digits_end = digits + sizeof digits;
    char* number = decimal_before(digits_end, record.line_number);
    auto number_length = static_cast<std::size_t>(digits_end - number);
    if (number_length > room - f.number)
        return;
    std::memcpy(at + f.number, number, number_length);
    std::size_t used = f.number + number_length;
    std::size_t text_length = std::strlen(record.text);
    if (text_length + f.between_length + f.after_length > room - used)
        return;
    std::memcpy(at + used, f.between, f.between_length);
    used += f.between_length;
    std::memcpy(at + used, record.text, text_length);
    used += text_length;
    std::memcpy(at + used, f.after, f.after_length);
    overlap.where_length = used + f.after_length;
}

void print_block_end()
{
    console_print<text_format>(console_text(ignored_line));
    console_print<where_line>(record.input_name, record.line_number,
                              record.text);
}

} // namespace

void set_warned_record(const record_source& source)
{
    record = source;
    overlap.where_length = 0;
}

// Kept out of line so that its loop has the registers to itself.
__attribute__((noinline)) void warn_overlaps(unsigned address,
                                             const std::uint8_t* kept,
                                             const std::uint8_t* offered,
                                             std::size_t count)
{
    if (!plain_build && overlap.head_length == 0)
        build_head();
    if (!plain_build && overlap.head_length != 0 && overlap.where_length == 0)
        build_where();
    if (plain_build || overlap.head_length == 0 || overlap.where_length == 0) {
        for (std::size_t i = 0; i < count; ++i)
            warn_overlap_plain(address + static_cast<unsigned>(i), kept[i],
                               offered[i]);
        return;
    }
    // The template's length and field places stay in registers for a
    // batch of blocks, and the console is asked for room once per batch.
    // A batch is the template copied once and then doubled in place, which
    // takes a few long copies instead of one short one per block.
    const std::size_t length = overlap.head_length + overlap.where_length;
    const value_fields english = overlap.english;
    const value_fields japanese = overlap.japanese;
    const std::size_t per_batch = console_reserve_limit / length;
    while (count > 0) {
        std::size_t batch = count < per_batch ? count : per_batch;
        std::size_t total = batch * length;
        char* out = console_reserve(total);
        std::memcpy(out, overlap.text, length);
        for (std::size_t done = length; done < total; done += done) {
            std::size_t more = done < total - done ? done : total - done;
            std::memcpy(out + done, out, more);
        }
        for (std::size_t i = 0; i < batch; ++i, out += length) {
            value_texts t = texts_of(address + static_cast<unsigned>(i),
                                     kept[i], offered[i]);
            put_fields(out, english, t);
            put_fields(out, japanese, t);
        }
        console_commit(total);
        address += static_cast<unsigned>(batch);
        kept += batch;
        offered += batch;
        count -= batch;
    }
}

void warn_overlap_plain(unsigned address, unsigned old_value,
                        unsigned new_value)
{
    console_print<overlap_line_1>(address, old_value, new_value);
    console_print<overlap_line_2>(address, old_value, new_value);
    console_print<text_format>(console_text(overlap_line_3));
    print_block_end();
}

void warn_out_of_range(unsigned address, unsigned value)
{
    console_print<range_line_1>(address, value);
    console_print<range_line_2>(address, value);
    print_block_end();
}

void reset_warnings()
{
    overlap.head_length = 0;
    overlap.where_length = 0;
    record = record_source{};
}
