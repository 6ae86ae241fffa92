// What the reader explains on standard error about its input: why a record
// could not be read, at its place; where reading stopped and what followed;
// and why an image read whole is empty.  The reader says what it saw and
// where (piece_seen, read_outcome); this unit decides what to say of it.
#ifndef ROMTIDY_EXPLANATIONS_HPP
#define ROMTIDY_EXPLANATIONS_HPP

#include <cstddef>
#include <cstdint>

#include "digits.hpp"

// A place in the file as the explanations name it: its line and column in
// decimal, counted from 1.
struct place_text {
    char line[decimal_text_room];
    char column[decimal_text_room];
};

place_text place_at(unsigned long long line, unsigned long long column);

// The input's name as standard error shows it, on one line; set for each
// file read.
extern const char* shown_input;
void show_input_name(const char* input_name);

// A piece of input as the reader took it: a record's text (its line feed
// left out) or the line that stopped reading, where it begins in the file,
// and what ended it.
struct piece_seen {
    const char* text;
    std::size_t length;
    unsigned long long line;
    unsigned long long column;
    // For each character and for the end of the text, how many bytes of the
    // file lie between the piece's start and it; nullptr when none were
    // left out, so that each is its index.
    const std::size_t* offsets;
    bool line_feed;       // a line feed ended it
    bool nul;             // a NUL ended its text early
    bool cut_at_capacity; // it is the first part of a longer line
    bool ctrl_z;          // a Ctrl-Z ended the input there
};

// The place of character `index` of a piece.
place_text place_in(const piece_seen& piece, std::size_t index);

// A record's fault, said at its place.  A field of `chars` characters from
// `position` that is not all hex or runs past the text:
void explain_field(const piece_seen& record, std::size_t position,
                   std::size_t chars, const char* field);
// A data field whose byte `decoded` (counted from 0) of `wanted` could not
// be read:
void explain_data(const piece_seen& record, std::size_t position,
                  std::size_t decoded, std::size_t wanted);
// A checksum, the last two characters, that is not `expected`:
void explain_checksum(const piece_seen& record, unsigned checksum,
                      unsigned expected);
// A count record's count at `position`, which is not the data records'
// number:
void explain_count(const piece_seen& record, std::size_t position,
                   std::uint32_t stated, unsigned long long counted);

// Where reading stopped at a line that is not a record or at an end
// record, and what that line looks like.
struct stop_point {
    bool stopped; // at a line that is not a record
    bool ended;   // at an end record
    bool rest;    // ... at the rest of a line past its first piece
    place_text at;
    const char* looks_like; // the reason the image is empty, or nullptr
};

// What a line did to reading: it goes on, it ended at an end record, at a
// line that is not a record, or at a fault.  Reading that went on to the end
// of the input ends as go_on.
enum class line_result { go_on, end, not_record, fatal };

// What the reader saw of the whole input, filled as it reads.
struct read_outcome {
    line_result result;   // how reading ended
    bool any_input;       // the file is not empty
    bool byte_order_mark; // it begins with the UTF-8 one
    bool utf16;           // it begins as UTF-16 text does
    bool ctrl_z;          // a Ctrl-Z ended the input
    place_text ctrl_z_at; // ... there
    bool text_hidden;     // ... and hid text after it
    // The data records read, and those of them at 0x8000 and above, the
    // first of which stands at first_skipped.
    unsigned long long data_records;
    unsigned long long skipped_records;
    place_text first_skipped;
    stop_point stop; // none: the input ended
    bool image_empty;
    bool any_refused; // a byte was refused or dropped past the image
};

// What a line that is not a record says of the input, before it is known
// whether anything follows it.
stop_point stop_at_line(const piece_seen& line, const read_outcome& input);
// Reading stopped at the end record `line` with text after it.
stop_point stop_at_end(const piece_seen& line);

// Text follows the line that stopped reading: says so, unless the empty
// image's reason names that place anyway.
void explain_stop(const read_outcome& input);
// A record, at `at`, follows the end record on line `end_line`.
void explain_after_end(const place_text& at, unsigned long long end_line);
// Whether a Ctrl-Z is where reading would have gone on, so that the text
// it may hide is worth looking for.
bool ctrl_z_may_hide_text(const read_outcome& input);
// Why the image is empty, after a read that went to its end.
void explain_empty_image(const read_outcome& input);

#endif
