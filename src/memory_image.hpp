// The ROM image: 32,767 bytes of target address space, the rule for storing
// a byte with its warnings, and the pattern patch.
#ifndef ROMTIDY_MEMORY_IMAGE_HPP
#define ROMTIDY_MEMORY_IMAGE_HPP

#include <cstddef>
#include <cstdint>

#include "warnings.hpp"

// Addresses 0x0000 to 0x7FFE; 0x7FFF itself has no cell.
constexpr std::size_t image_size = 0x7FFF;
// An erased cell, and the mark of a cell that has not been written.
constexpr std::uint8_t erased_byte = 0xFF;

extern std::uint8_t image[image_size];
// Lowest and highest address stored; low_address > high_address while the
// image is empty.
extern std::uint16_t low_address;
extern std::uint16_t high_address;

// Erases every cell and forgets the stored range.
void erase_image();

// The store rule, for `count` bytes of one record offered at consecutive
// addresses from `address`, in order.  A free cell takes its byte; an
// occupied cell keeps its own and a warning names the input line.  Bytes
// past the last cell are dropped with a warning of their own.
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
// [low, high] by `patch_value`, reporting each change.
void patch_image(std::uint16_t low, std::uint16_t high,
                 std::uint8_t patch_value);

#endif
