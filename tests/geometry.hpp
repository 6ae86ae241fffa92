// The shape of the S-record file and out.bin that a run writes, worked out
// from the rules alone: a fixed header, S1 rows of srec_row_width bytes on
// row boundaries from the one holding the lowest stored byte through the
// row after the one holding the highest, and a fixed trailer; the binary
// from address 0 through the highest stored byte.  Every test that expects
// rows takes them from here, so that the row width is this one constant.
#ifndef ROMTIDY_TESTS_GEOMETRY_HPP
#define ROMTIDY_TESTS_GEOMETRY_HPP

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Data bytes in each S1 row; a power of two.
constexpr unsigned srec_row_width = 16;
static_assert((srec_row_width & (srec_row_width - 1)) == 0,
              "rows lie on boundaries of their own width");
// The image's last cell; the rows stop with the row after the one holding
// it, whatever the range a caller names.
constexpr unsigned image_last_cell = 0x7FFE;

// Two and four uppercase hex digits.
inline std::string hex2(unsigned value)
{
    char text[3];
    (void)std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

inline std::string hex4(unsigned value)
{
    char text[5];
    (void)std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

inline std::string srec_header()
{
    return "S00E000061202020202020206D6F7460\n";
}

inline std::string srec_trailer()
{
    return "S9030000FC\n";
}

// The S1 row at `row` (a row boundary), its data taken from `image`, the
// image from address 0 on; 0xFF past its end.
inline std::string srec_row(const std::string& image, unsigned row)
{
    const unsigned count = 2 + srec_row_width + 1;
    std::string line = "S1" + hex2(count) + hex4(row);
    unsigned sum = count + (row >> 8) + (row & 0xFF);
    for (unsigned i = 0; i < srec_row_width; ++i) {
        unsigned value = row + i < image.size()
                             ? static_cast<unsigned char>(image[row + i])
                             : 0xFF;
        line += hex2(value);
        sum += value;
    }
    return line + hex2(0xFF - (sum & 0xFF)) + "\n";
}

// The addresses of the rows written for the stored range [low, high]; none
// when the image is empty (low > high).
inline std::vector<unsigned> srec_rows(unsigned low, unsigned high)
{
    std::vector<unsigned> rows;
    if (low > high)
        return rows;
    const unsigned last = high < image_last_cell ? high : image_last_cell;
    const unsigned end = (last + srec_row_width) & ~(srec_row_width - 1);
    for (unsigned row = low & ~(srec_row_width - 1); row <= end;
         row += srec_row_width)
        rows.push_back(row);
    return rows;
}

// The whole S-record file for `image` with the stored range [low, high].
inline std::string srec_file(const std::string& image, unsigned low,
                             unsigned high)
{
    std::string file = srec_header();
    for (unsigned row : srec_rows(low, high))
        file += srec_row(image, row);
    return file + srec_trailer();
}

// The length of out.bin for the stored range [low, high].
inline std::size_t binary_length(unsigned low, unsigned high)
{
    if (low > high)
        return 0;
    return high < image_last_cell ? std::size_t{high} + 1
                                  : std::size_t{image_last_cell} + 1;
}

#endif
