// The ROM image: 32,767 bytes of target address space, the rule for storing
// a byte, the line that stored each cell, and the pattern patch.  The image
// knows cells and lines; what is printed of the bytes it refuses or drops
// and of the cells it patches is the run's to decide (image_report).
#ifndef ROMTIDY_MEMORY_IMAGE_HPP
#define ROMTIDY_MEMORY_IMAGE_HPP

#include <cstddef>
#include <cstdint>

// Addresses 0x0000 to 0x7FFE; 0x7FFF itself has no cell.
constexpr std::size_t image_size = 0x7FFF;
// An erased cell, and the mark of a cell that has not been written.
constexpr std::uint8_t erased_byte = 0xFF;

extern std::uint8_t image[image_size];
// Lowest and highest address stored; low_address > high_address while the
// image is empty.
extern std::uint16_t low_address;
extern std::uint16_t high_address;

// A record that offers bytes to the image: its input name, its line number
// as the console counts it, its text, and its line in the file.
struct record_source {
    const char* input_name;
    std::int16_t line_number;
    const char* text;
    unsigned long long file_line;
};

// The largest line number the image keeps for a cell: a cell stored by a
// later line keeps this one.
constexpr std::uint32_t stored_line_limit = 0xFFFFFFFF;

// A file line as the image keeps it.
constexpr std::uint32_t kept_line(unsigned long long file_line)
{
    return file_line < stored_line_limit ? static_cast<std::uint32_t>(file_line)
                                         : stored_line_limit;
}

// What the store rule and the patch tell of what they do besides storing,
// for the run to print and count (run.cpp sets it for each run).
struct image_report {
    // The record whose bytes the next calls speak of, before the first of
    // them for each record.
    void (*record)(const record_source& source);
    // `count` bytes offered from `address` by that record, refused by
    // occupied cells that keep kept[0..count), stored by the file lines
    // line_of[stored_by[i]].
    void (*refused)(unsigned address, const std::uint8_t* kept,
                    const std::uint8_t* offered, std::size_t count,
                    const std::uint16_t* stored_by,
                    const std::uint32_t* line_of);
    // `count` bytes offered from `address`, past the last cell, dropped.
    void (*dropped)(unsigned address, const std::uint8_t* offered,
                    std::size_t count);
    // The patch changed the cell at `address` from `old_value`.
    void (*patched)(unsigned address, unsigned old_value, unsigned new_value);
};
extern image_report image_events;

// Erases every cell and forgets the stored range.
void erase_image();

// The store rule, for `count` bytes of one record offered at consecutive
// addresses from `address`, in order.  A free cell takes its byte; an
// occupied cell keeps its own, and the bytes it refuses are reported with
// the lines that stored those cells.  Bytes past the last cell are dropped
// and reported.
void store_bytes(std::uint16_t address, const std::uint8_t* values,
                 std::size_t count, const record_source& source);

// The cells of a record of `count` bytes at `address` when every one of
// them lies in the image and is erased, so that the store rule would take
// each byte silently; nullptr otherwise.  The reader then decodes the
// record straight into them and says what came of it with one call:
// keep_run when the first `count` of them hold bytes the record stored
// (widening the stored range as the store rule would, and keeping file line
// `file_line` for the summary of the warnings), give_back_run when the
// record turned out bad and the `count` cells it wrote are to be erased
// again.  `erased_values` says that every byte kept is the erased value, so
// that the cells stay free and need no line.
std::uint8_t* erased_run(std::uint16_t address, std::size_t count);
void keep_run(std::uint16_t address, std::size_t count,
              unsigned long long file_line, bool erased_values);
void give_back_run(std::uint16_t address, std::size_t count);

// What a front end that draws the image learns of its cells as the run
// goes.  Either entry may be null, as both are for the command line.
struct cell_sink {
    // `count` bytes from `address`, offered by file line `line`, refused by
    // occupied cells or, when `dropped`, past the last cell.
    void (*refused)(unsigned address, std::size_t count,
                    unsigned long long line, bool dropped);
    // The patch changed the cell at `address`.
    void (*patched)(unsigned address);
};
extern cell_sink cell_events;

// The file line of the record that stored the cell at `address`, as the
// summary of the warnings names it (stored_line_limit for a line past the
// last that fits); meaningless where the cell is erased.
unsigned long long storing_line(std::uint16_t address);

// The pattern that the patch looks for, and which of its bytes it changes.
constexpr std::uint8_t patch_pattern[] = {0xF8, 0x33, 0x38, 0xB9};
constexpr std::size_t patched_byte = 1;

// Replaces the second byte of every F8 33 38 B9 lying wholly within
// [low, high] by `patch_value`, reporting each change (image_events).
void patch_image(std::uint16_t low, std::uint16_t high,
                 std::uint8_t patch_value);

#endif
