// Unit tests of the output forms: the S-record rows a stored range gives,
// every size of S-record file, and the binary's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "expected.hpp"
#include "geometry.hpp"
#include "image_out.hpp"
#include "memory_image.hpp"
#include "run.hpp"

namespace
{

constexpr unsigned row = srec_row_width;

// What a writer hands out, piece by piece.
std::string pieces;

bool keep_piece(const char* bytes, std::size_t length)
{
    pieces.append(bytes, length);
    return true;
}

std::string written(bool (*writer)(byte_sink, std::uint16_t, std::uint16_t),
                    unsigned low, unsigned high)
{
    pieces.clear();
    EXPECT_TRUE(writer(keep_piece, static_cast<std::uint16_t>(low),
                       static_cast<std::uint16_t>(high)));
    return pieces;
}

// The image filled with a pattern of `step`, as the writer reads it.
std::string pattern_image(unsigned step, unsigned offset)
{
    reset_run();
    for (unsigned a = 0; a < image_size; ++a)
        image[a] = static_cast<std::uint8_t>(a * step + offset);
    return {reinterpret_cast<const char*>(image), image_size};
}

// The rows run from the one holding low through the one after the row
// holding high, and stop with the row after the image's last cell.
TEST(srecord_rows, cover_range_and_one_row_more)
{
    constexpr unsigned last_row = image_last_cell & ~(row - 1);
    struct {
        const char* name;
        unsigned low, high, first, last;
    } cases[] = {
        {"within_a_row", 16 * row, 16 * row + 3, 16 * row, 17 * row},
        {"across_rows", 16 * row + 5, 18 * row, 16 * row, 19 * row},
        {"first_cell", 0, 0, 0, row},
        {"last_byte_of_a_row", 17 * row - 1, 17 * row - 1, 16 * row, 17 * row},
        {"last_row", last_row, image_last_cell, last_row, 0x8000},
        {"whole_image", 0, image_last_cell, 0, 0x8000},
    };
    std::string bytes = pattern_image(7, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned> rows;
        for (unsigned r = c.first; r <= c.last; r += row)
            rows.push_back(r);
        EXPECT_EQ(srec_rows(c.low, c.high), rows);
        std::string expected = srec_header();
        for (unsigned r : rows)
            expected += srec_row(bytes, r);
        EXPECT_EQ(written(write_srecords, c.low, c.high),
                  expected + srec_trailer());
    }
}

// Every number of rows the image can give, so that the writer's pieces end
// at every place in a row and in the trailer (the sanitizer build sees any
// write past its buffer).
TEST(srecord_rows, every_output_size)
{
    std::string bytes = pattern_image(13, 5);
    std::vector<std::string> rows;
    for (unsigned r = 0; r <= 0x8000; r += row)
        rows.push_back(srec_row(bytes, r));
    std::string expected = srec_header();
    for (std::size_t n = 1; n < rows.size(); ++n) {
        // low 0 and high in the row before the last: n + 1 rows.
        expected += rows[n - 1];
        auto high = static_cast<unsigned>(row * (n - 1) + (n % row));
        std::string file =
            written(write_srecords, 0, std::min(high, image_last_cell));
        std::string whole = expected;
        whole += rows[n];
        whole += srec_trailer();
        ASSERT_EQ(file, whole) << n + 1 << " rows";
    }
}

TEST(srecord_rows, empty_image_has_header_and_trailer_only)
{
    EXPECT_EQ(written(write_srecords, 0x7FFF, 0x0000), empty_srec);
}

TEST(binary_image, runs_from_zero_through_high)
{
    struct {
        unsigned low, high;
        std::size_t length;
    } cases[] = {
        {0x7FFF, 0x0000, 0},      {0x0000, 0x0000, 1},
        {0x0100, 0x0103, 260},    {0x7FFE, 0x7FFE, 0x7FFF},
        {0x0000, 0xFFFF, 0x7FFF},
    };
    reset_run();
    image[0] = 0x42;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.high);
        std::string content = written(write_binary, c.low, c.high);
        EXPECT_EQ(content.size(), c.length);
        if (!content.empty()) {
            EXPECT_EQ(content[0], '\x42');
        }
    }
}

} // namespace
