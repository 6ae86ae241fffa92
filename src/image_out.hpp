// The two output forms of the image: normalised S-records and raw binary.
#ifndef ROMTIDY_IMAGE_OUT_HPP
#define ROMTIDY_IMAGE_OUT_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Fixed S0 header, one S1 row of sixteen bytes for every 16-byte boundary
// from low & 0xFFF0 through the row after the one holding high, and a fixed
// S9 trailer.  Write errors are left in the stream for the caller to see.
void write_srecords(std::FILE* output, std::uint16_t low, std::uint16_t high);

// The image from address 0 through high; nothing for an empty image.
void write_binary(std::FILE* output, std::uint16_t low, std::uint16_t high);

// The length in bytes of what each writer writes for the same range.
std::size_t srecords_size(std::uint16_t low, std::uint16_t high);
std::size_t binary_size(std::uint16_t low, std::uint16_t high);

#endif
