// The two output forms of the image: normalised S-records and raw binary.
#ifndef ROMTIDY_IMAGE_OUT_HPP
#define ROMTIDY_IMAGE_OUT_HPP

#include <cstddef>
#include <cstdint>

#include "memory_image.hpp"

// The S-record form's layout, in one place.
namespace srec_layout
{
constexpr char header[] = "S00E000061202020202020206D6F7460\n";
constexpr char trailer[] = "S9030000FC\n";
constexpr unsigned row_bytes = 16;
// Count field of a row: two address bytes, the data bytes, a checksum.
constexpr unsigned row_count = 2 + row_bytes + 1;
// "S1", count, address, data, checksum, line feed.
constexpr std::size_t row_chars = 2 + 2 + 4 + 2 * row_bytes + 2 + 1;
// Every row of the image and the one after it: the longest file.
constexpr std::size_t most_rows = (image_size + row_bytes - 1) / row_bytes + 1;
constexpr std::size_t largest =
    sizeof header - 1 + most_rows * row_chars + sizeof trailer - 1;
} // namespace srec_layout

// Where a writer hands its bytes, a piece at a time; false stops it.
using byte_sink = bool (*)(const char* bytes, std::size_t length);

// Fixed S0 header, one S1 row of sixteen bytes for every 16-byte boundary
// from low & 0xFFF0 through the row after the one holding high, and a fixed
// S9 trailer.  False when the sink refused a piece.
bool write_srecords(byte_sink put, std::uint16_t low, std::uint16_t high);

// The image from address 0 through high; nothing for an empty image.
bool write_binary(byte_sink put, std::uint16_t low, std::uint16_t high);

// The length in bytes of what each writer writes for the same range.
std::size_t srecords_size(std::uint16_t low, std::uint16_t high);
std::size_t binary_size(std::uint16_t low, std::uint16_t high);

#endif
