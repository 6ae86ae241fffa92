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
// The file line of the record that stored each cell, for the summary of
// the warnings; meaningful only where the cell is not erased.  Four bytes
// a cell keep the image's working set small; a line past the last that
// fits is kept as stored_line_limit.
extern std::uint32_t stored_by[image_size];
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
// record straight into them and reports with mark_stored how many bytes
// it wrote there, which widens the stored range as the store rule would,
// and with keep_stored_lines the record's file line, for the summary of
// the warnings (a record of erased bytes may skip that).
std::uint8_t* erased_run(std::uint16_t address, std::size_t count);
void mark_stored(std::uint16_t address, std::size_t count);
void keep_stored_lines(std::uint16_t address, std::size_t count,
                       unsigned long long file_line);

// Replaces the second byte of every F8 33 38 B9 lying wholly within
// [low, high] by `patch_value`, reporting each change.
void patch_image(std::uint16_t low, std::uint16_t high,
                 std::uint8_t patch_value);

#endif
