// Unit tests of the image: the store rule with its warnings, and the
// pattern patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "expected.hpp"
#include "memory_image.hpp"
#include "run.hpp"
#include "unit_support.hpp"

namespace
{

class store_rule : public testing::Test
{
  protected:
    void SetUp() override
    {
        reset_run();
    }
    // The console of one record's bytes offered from `address`.
    static std::string store(std::uint16_t address,
                             std::vector<std::uint8_t> values,
                             const std::string& name = "in.srec",
                             std::int16_t line = 7,
                             const char* text = "S1 text")
    {
        return console_of([&] {
            store_bytes(address, values.data(), values.size(),
                        {name.c_str(), line, text, 7});
        });
    }
};

// The image array itself starts as zeros: every cell erased to 0xFF, and
// the range empty, are the work of each run's start.
TEST_F(store_rule, starts_erased_and_empty)
{
    for (std::uint8_t cell : image)
        ASSERT_EQ(cell, 0xFF);
    EXPECT_GT(low_address, high_address);
}

TEST_F(store_rule, free_cell_takes_value_silently)
{
    EXPECT_EQ(store(0x0100, {0x12}), "");
    EXPECT_EQ(image[0x0100], 0x12);
    EXPECT_EQ(low_address, 0x0100);
    EXPECT_EQ(high_address, 0x0100);
}

TEST_F(store_rule, occupied_cell_keeps_first_value_and_warns)
{
    store(0x0100, {0x12});
    EXPECT_EQ(store(0x0100, {0x34}),
              overlap_block(0x0100, 0x12, 0x34, "in.srec(7) S1 text"));
    EXPECT_EQ(store(0x0100, {0x12}),
              overlap_block(0x0100, 0x12, 0x12, "in.srec(7) S1 text"));
    EXPECT_EQ(image[0x0100], 0x12);
}

// A block too long for the template is printed line by line, the same.
TEST_F(store_rule, warning_with_very_long_input_name)
{
    const std::string name(20000, 'n');
    store(0x0100, {0x12}, name);
    EXPECT_EQ(store(0x0100, {0x34}, name),
              overlap_block(0x0100, 0x12, 0x34, name + "(7) S1 text"));
}

TEST_F(store_rule, erased_value_leaves_cell_free)
{
    EXPECT_EQ(store(0x0200, {0xFF}), "");
    EXPECT_EQ(store(0x0200, {0x56}), "");
    EXPECT_EQ(image[0x0200], 0x56);
}

TEST_F(store_rule, every_offered_byte_widens_range)
{
    store(0x0300, {0x01});
    store(0x0300, {0x02}); // refused, still counted
    store(0x0010, {0xFF}); // erased, still counted
    store(0x7FFE, {0x03});
    EXPECT_EQ(low_address, 0x0010);
    EXPECT_EQ(high_address, 0x7FFE);
}

TEST_F(store_rule, bytes_past_image_are_dropped_with_warning)
{
    for (unsigned address : {0x7FFFU, 0x8000U, 0x80F9U}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(store(static_cast<std::uint16_t>(address), {0x22}),
                  range_block(address, 0x22, "in.srec(7) S1 text"));
    }
    EXPECT_GT(low_address, high_address);
}

// A record over free and occupied cells in turn, and one that runs past the
// image: every free cell takes its byte, every occupied one warns, in order.
TEST_F(store_rule, record_over_mixed_cells)
{
    auto store_record = [](std::uint16_t address,
                           std::vector<std::uint8_t> values) {
        return store(address, std::move(values), "in.srec", 9, "S1 rec");
    };
    for (unsigned address : {0x0101U, 0x0103U, 0x0104U, 0x7FFEU})
        store(static_cast<std::uint16_t>(address), {0xA0});
    EXPECT_EQ(store_record(0x0100, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}),
              overlap_block(0x0101, 0xA0, 0x11, "in.srec(9) S1 rec") +
                  overlap_block(0x0103, 0xA0, 0x13, "in.srec(9) S1 rec") +
                  overlap_block(0x0104, 0xA0, 0x14, "in.srec(9) S1 rec"));
    const std::uint8_t expected[] = {0x10, 0xA0, 0x12, 0xA0, 0xA0, 0x15};
    EXPECT_EQ(std::memcmp(image + 0x0100, expected, sizeof expected), 0);
    EXPECT_EQ(store_record(0x7FFD, {0x01, 0x02, 0x03}),
              overlap_block(0x7FFE, 0xA0, 0x02, "in.srec(9) S1 rec") +
                  range_block(0x7FFF, 0x03, "in.srec(9) S1 rec"));
    EXPECT_EQ(image[0x7FFD], 0x01);
}

// What a front end that draws the image is told: each run of refused cells
// and of bytes past the image with the line that offered them, each patched
// cell, and the line that stored any cell, whether its record went through
// the store rule or straight into erased cells, and whether the lines are
// still a log or already kept by cell.
std::vector<std::string> cell_calls;

TEST_F(store_rule, cell_events_and_storing_lines)
{
    cell_calls.clear();
    cell_events = {
        [](unsigned address, std::size_t count, unsigned long long line,
           bool dropped) {
            cell_calls.push_back(
                (dropped ? "dropped " : "refused ") + std::to_string(address) +
                "+" + std::to_string(count) + " by " + std::to_string(line));
        },
        [](unsigned address) {
            cell_calls.push_back("patched " + std::to_string(address));
        }};
    const std::uint8_t pattern[] = {0xF8, 0x33, 0x38, 0xB9};
    std::uint8_t* cells = erased_run(0x0200, sizeof pattern);
    if (cells != nullptr) { // absent from the plain build
        std::memcpy(cells, pattern, sizeof pattern);
        keep_run(0x0200, sizeof pattern, 3, false);
    } else
        store_bytes(0x0200, pattern, sizeof pattern, {"in.srec", 3, "S1", 3});
    store(0x0100, {0x01, 0x02});
    EXPECT_EQ(storing_line(0x0201), 3U);
    EXPECT_EQ(storing_line(0x0101), 7U);
    const std::uint8_t later[] = {0x05, 0x06, 0x07, 0x08};
    store_bytes(0x0101, later, sizeof later, {"in.srec", 8, "S1", 8});
    store_bytes(0x7FFD, later, sizeof later, {"in.srec", 9, "S1", 9});
    EXPECT_EQ(storing_line(0x0102), 8U);
    EXPECT_EQ(storing_line(0x0201), 3U);
    patch_image(low_address, high_address, 0x50);
    cell_events = {};
    const std::vector<std::string> expected = {
        "refused 257+1 by 8", "dropped 32767+2 by 9", "patched 513"};
    EXPECT_EQ(cell_calls, expected);
}

void place(unsigned address, std::initializer_list<std::uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), image + address);
}

struct patch_case {
    const char* name;
    unsigned at;        // where F8 33 38 B9 is placed
    unsigned low, high; // range passed to the patch
    bool changed;
};

TEST(patch, windows_lie_wholly_in_range)
{
    patch_case cases[] = {
        {"inside", 0x0200, 0x0100, 0x0300, true},
        {"starts_at_low", 0x0200, 0x0200, 0x0300, true},
        {"ends_at_high", 0x0200, 0x0100, 0x0203, true},
        {"ends_past_high", 0x0200, 0x0100, 0x0202, false},
        {"starts_below_low", 0x0200, 0x0201, 0x0300, false},
        {"range_of_three", 0x0000, 0x0000, 0x0002, false},
        {"range_of_one_at_zero", 0x0000, 0x0000, 0x0000, false},
        {"empty_image", 0x0200, 0x7FFF, 0x0000, false},
        {"last_cells", 0x7FFB, 0x7FF0, 0x7FFE, true},
    };
    for (const patch_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run();
        place(c.at, {0xF8, 0x33, 0x38, 0xB9});
        std::string console = console_of([&] {
            patch_image(static_cast<std::uint16_t>(c.low),
                        static_cast<std::uint16_t>(c.high), 0x50);
        });
        std::string line = "changed ad:0x" + hex4(c.at + 1) + " 0x33->0x50\n";
        for (char& ch : line)
            ch =
                static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(console, c.changed ? line : "");
        EXPECT_EQ(image[c.at + 1], c.changed ? 0x50 : 0x33);
    }
}

TEST(patch, every_occurrence_in_order_across_erased_gaps)
{
    reset_run();
    place(0x10, {0xF8, 0x33, 0x38, 0xB9, 0xF8, 0x33, 0x38, 0xB9});
    place(0x40, {0xF8, 0x33}); // spans into the next record
    place(0x42, {0x38, 0xB9});
    place(0x50, {0xF8, 0x33, 0x38, 0xB8}); // near miss
    EXPECT_EQ(console_of([] { patch_image(0x0000, 0x0100, 0x13); }),
              "changed ad:0x0011 0x33->0x13\n"
              "changed ad:0x0015 0x33->0x13\n"
              "changed ad:0x0041 0x33->0x13\n");
    EXPECT_EQ(image[0x51], 0x33);
}

} // namespace
