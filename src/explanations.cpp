// The reader's explanations.
//
// Each names a place (file:line:column) and says what is wrong there, and
// why the text there is shorter than its line when that is the cause: a
// NUL, a Ctrl-Z, a piece cut at 515 characters, or the end of the file.
// A run that read its input whole and left the image empty gets one reason,
// the first of a fixed order that holds, and a line that stopped reading is
// not named again by a note of its own when that reason names it.
#include "explanations.hpp"

#include "console.hpp"
#include "messages.hpp"

namespace
{

char shown_input_text[shown_name_room];

} // namespace

const char* shown_input = "";

void show_input_name(const char* input_name)
{
    shown_input = show_name(shown_input_text, input_name);
}

place_text place_at(unsigned long long line, unsigned long long column)
{
    place_text p;
    (void)decimal_text(p.line, line);
    (void)decimal_text(p.column, column);
    return p;
}

namespace
{

unsigned long long column_at(const piece_seen& piece, std::size_t index)
{
    return piece.column +
           (piece.offsets != nullptr ? piece.offsets[index] : index);
}

} // namespace

place_text place_in(const piece_seen& piece, std::size_t index)
{
    return place_at(piece.line, column_at(piece, index));
}

namespace
{

// Whether the piece's text ended because the file did: no line feed ends
// it, and nothing else cut it short.
bool at_file_end(const piece_seen& piece)
{
    return !piece.line_feed && !piece.nul && !piece.cut_at_capacity &&
           !piece.ctrl_z;
}

// Where a record that ends early is said to end: just past its text, or at
// its last byte when the file ends there, which is the last place an editor
// can show.
place_text end_of(const piece_seen& r)
{
    return place_in(r,
                    at_file_end(r) && r.length > 0 ? r.length - 1 : r.length);
}

// The first of `chars` characters from `position` that is not a hex digit;
// the length of the text when they run past its end.
std::size_t first_bad(const piece_seen& r, std::size_t position,
                      std::size_t chars)
{
    for (std::size_t i = position; i < position + chars; ++i)
        if (i >= r.length || hex_digit(r.text[i]) < 0)
            return i;
    return position + chars;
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
const char* cut_note(char (&out)[64], const piece_seen& r, bool cut)
{
    if (r.nul) {
        char column[decimal_text_room];
        return format_string<note_nul>(
            out, sizeof out, decimal_text(column, column_at(r, r.length)));
    }
    if (r.cut_at_capacity)
        return note_piece;
    if (r.ctrl_z)
        return note_ctrl_z;
    return cut && at_file_end(r) ? note_file_end : "";
}

// Why a field could not be read: `bad` is its first character that is not
// a hex digit, or the end of the text.
void explain_bad(const piece_seen& r, std::size_t bad, const char* field)
{
    if (bad >= r.length) {
        place_text at = end_of(r);
        char note[64];
        error_print<why_field_cut>(shown_input, at.line, at.column, field,
                                   cut_note(note, r, true));
        return;
    }
    place_text at = place_in(r, bad);
    char shown[8];
    error_print<why_not_hex>(shown_input, at.line, at.column, field,
                             quoted_char(shown, r.text[bad]));
}

} // namespace

void explain_field(const piece_seen& record, std::size_t position,
                   std::size_t chars, const char* field)
{
    explain_bad(record, first_bad(record, position, chars), field);
}

void explain_data(const piece_seen& record, std::size_t position,
                  std::size_t decoded, std::size_t wanted)
{
    std::size_t bad = first_bad(record, position + 2 * decoded, 2);
    if (bad >= record.length) {
        place_text at = end_of(record);
        char note[64];
        error_print<why_data_cut>(
            shown_input, at.line, at.column, static_cast<int>(decoded),
            static_cast<int>(wanted), cut_note(note, record, true));
        return;
    }
    char field[24];
    explain_bad(record, bad,
                format_string<data_byte_field>(field, sizeof field,
                                               static_cast<int>(decoded + 1)));
}

void explain_checksum(const piece_seen& record, unsigned checksum,
                      unsigned expected)
{
    place_text at = place_in(record, record.length - 2);
    char note[64];
    error_print<why_checksum>(shown_input, at.line, at.column, checksum,
                              expected, cut_note(note, record, false));
}

void explain_count(const piece_seen& record, std::size_t position,
                   std::uint32_t stated, unsigned long long counted)
{
    place_text at = place_in(record, position);
    char stated_text[decimal_text_room];
    char counted_text_out[counted_text_room];
    error_print<why_count_differs>(
        shown_input, at.line, at.column, decimal_text(stated_text, stated),
        counted_text<some_data_records>(counted_text_out, counted,
                                        one_data_record));
}

namespace
{

bool has_controls(const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) < 0x20 && text[i] != '\t' &&
            text[i] != '\n')
            return true;
    return false;
}

} // namespace

stop_point stop_at_line(const piece_seen& line, const read_outcome& input)
{
    stop_point stop{true, false, line.column > 1, place_in(line, 0), nullptr};
    bool first = line.line == 1 && line.column == 1;
    const char* text = line.text;
    std::size_t length = line.length;
    // The rest of a long line is no line of its own: what it begins with
    // says nothing of what kind of text the file is.
    if (stop.rest)
        return stop;
    if (first && input.utf16)
        stop.looks_like = empty_utf16;
    else if (first && input.byte_order_mark)
        stop.looks_like = empty_bom;
    else if (length >= 2 && text[0] == 's' && text[1] >= '0' && text[1] <= '9')
        stop.looks_like = empty_lowercase;
    else if (length >= 1 && text[0] == ':')
        stop.looks_like = empty_intel_hex;
    else if (line.nul || has_controls(text, length))
        stop.looks_like = empty_binary;
    return stop;
}

stop_point stop_at_end(const piece_seen& line)
{
    return {false, true, false, place_in(line, 0), nullptr};
}

namespace
{

// Why a run that read its input whole left the image empty: the first
// reason that holds, and the place that shows it, or nullptr.  No reason
// (nullptr) is for every data record skipped, said in a form of its own.
struct empty_note {
    const char* reason;
    const place_text* at;
};

bool all_skipped(const read_outcome& input)
{
    return input.skipped_records > 0 &&
           input.data_records == input.skipped_records;
}

empty_note empty_note_for(const read_outcome& input)
{
    const stop_point& stop = input.stop;
    if (!input.any_input)
        return {empty_input, nullptr};
    if (stop.looks_like != nullptr)
        return {stop.looks_like, &stop.at};
    if (all_skipped(input))
        return {nullptr, &input.first_skipped};
    // With nothing stored, no cell can have refused a byte: each was past
    // the image.
    if (input.any_refused)
        return {empty_dropped, nullptr};
    if (input.data_records > input.skipped_records)
        return {empty_no_bytes, nullptr};
    // No data record came before the line that ended reading.
    if (stop.ended)
        return {empty_ended, &stop.at};
    if (stop.stopped)
        return {stop.rest ? empty_rest_not_record : empty_not_record, &stop.at};
    if (input.ctrl_z && input.text_hidden)
        return {empty_ctrl_z, &input.ctrl_z_at};
    return {empty_no_records, nullptr};
}

} // namespace

void explain_stop(const read_outcome& input)
{
    // One cause, one line: the empty image's reason, when it names this
    // place, says what the line is.
    const stop_point& stop = input.stop;
    if (input.image_empty && empty_note_for(input).at == &stop.at)
        return;
    if (stop.rest)
        error_print<why_rest_not_record>(shown_input, stop.at.line,
                                         stop.at.column);
    else
        error_print<why_not_record>(shown_input, stop.at.line, stop.at.column);
}

void explain_after_end(const place_text& at, unsigned long long end_line)
{
    char end_text[decimal_text_room];
    error_print<why_after_end>(shown_input, at.line, at.column,
                               decimal_text(end_text, end_line));
}

bool ctrl_z_may_hide_text(const read_outcome& input)
{
    return input.ctrl_z && input.image_empty &&
           (input.result == line_result::go_on ||
            (input.result == line_result::not_record && !input.stop.stopped));
}

void explain_empty_image(const read_outcome& input)
{
    empty_note note = empty_note_for(input);
    if (note.reason == nullptr) {
        char number[decimal_text_room];
        const char* count = decimal_text(number, input.skipped_records);
        const place_text& at = *note.at;
        if (input.skipped_records == 1)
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
