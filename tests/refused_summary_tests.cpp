// Unit tests of the summary of refused and dropped bytes: which bytes make
// one range, the storing lines past the last that the image keeps, and the
// ranges past the twentieth counted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "expected.hpp"
#include "memory_image.hpp"
#include "refused_summary.hpp"
#include "run.hpp"

namespace
{

constexpr unsigned long long last_kept_line = 4294967295ULL;

// One call of note_refused: bytes from `address` offered by `line`, refused
// by cells stored by `stored` (one line a byte), or `dropped` bytes past the
// image when `stored` is empty.
struct note {
    unsigned long long line;
    unsigned address;
    std::vector<unsigned long long> stored;
    std::size_t dropped;
};

// Standard error of the summary after `notes`; each cell's index in the
// table of storing lines is shared by neighbours of the same line, as the
// image gives them.
std::string summary_after(const std::vector<note>& notes)
{
    reset_run();
    testing::internal::CaptureStderr();
    for (const note& n : notes) {
        if (n.stored.empty()) {
            note_refused(n.line, n.address, nullptr, nullptr, n.dropped);
            continue;
        }
        std::vector<std::uint32_t> line_of = {0};
        std::vector<std::uint16_t> stored_by;
        for (unsigned long long stored : n.stored) {
            if (line_of.back() != kept_line(stored) || line_of.size() == 1)
                line_of.push_back(kept_line(stored));
            stored_by.push_back(static_cast<std::uint16_t>(line_of.size() - 1));
        }
        note_refused(n.line, n.address, stored_by.data(), line_of.data(),
                     stored_by.size());
    }
    print_refused_summary("in.srec");
    return testing::internal::GetCapturedStderr();
}

// The summary's words for a storing line past the last one kept.
std::string stored_late(std::string warning)
{
    const std::string number = std::to_string(last_kept_line);
    return warning.replace(warning.find(number), number.size(),
                           number + " or a later one");
}

struct summary_case {
    const char* name;
    std::vector<note> notes;
    std::string errors;
};

void PrintTo(const summary_case& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<summary_case> summary_cases()
{
    std::vector<note> many;
    for (unsigned i = 0; i < 22; ++i)
        many.push_back({3, 0x0100 + 2 * i, {1}, 0});
    std::string twenty;
    for (unsigned i = 0; i < 20; ++i)
        twenty +=
            refused_warning("in.srec", 3, 0x0100 + 2 * i, 0x0100 + 2 * i, 1);
    return {
        {"nothing_refused", {}, ""},
        {"one_call",
         {{2, 0x0100, {1, 1, 1}, 0}},
         refused_warning("in.srec", 2, 0x0100, 0x0102, 1)},
        // The runs of one record, noted one after the other.
        {"runs_of_one_record_joined",
         {{2, 0x0100, {1}, 0}, {2, 0x0101, {1, 1}, 0}},
         refused_warning("in.srec", 2, 0x0100, 0x0102, 1)},
        {"refusing_lines_apart",
         {{2, 0x0100, {1}, 0}, {3, 0x0101, {1}, 0}},
         refused_warning("in.srec", 2, 0x0100, 0x0100, 1) +
             refused_warning("in.srec", 3, 0x0101, 0x0101, 1)},
        {"storing_lines_apart",
         {{3, 0x0100, {1, 2, 2}, 0}},
         refused_warning("in.srec", 3, 0x0100, 0x0100, 1) +
             refused_warning("in.srec", 3, 0x0101, 0x0102, 2)},
        {"addresses_apart",
         {{2, 0x0100, {1}, 0}, {2, 0x0102, {1}, 0}},
         refused_warning("in.srec", 2, 0x0100, 0x0100, 1) +
             refused_warning("in.srec", 2, 0x0102, 0x0102, 1)},
        {"refused_then_dropped",
         {{2, 0x7FFE, {1}, 0}, {2, 0x7FFF, {}, 2}},
         refused_warning("in.srec", 2, 0x7FFE, 0x7FFE, 1) +
             dropped_warning("in.srec", 2, 0x7FFF, 0x8000)},
        // Lines past 32 bits: the offering line is named as it is, a
        // storing line past the last the image keeps as "or a later one".
        {"offering_line_past_32_bits",
         {{5000000000ULL, 0x0100, {1}, 0}},
         refused_warning("in.srec", 5000000000UL, 0x0100, 0x0100, 1)},
        {"storing_line_before_the_last_kept",
         {{2, 0x0100, {last_kept_line - 1}, 0}},
         refused_warning("in.srec", 2, 0x0100, 0x0100, last_kept_line - 1)},
        {"storing_lines_from_the_last_kept",
         {{2, 0x0100, {last_kept_line, last_kept_line + 1, 5000000000ULL}, 0}},
         stored_late(
             refused_warning("in.srec", 2, 0x0100, 0x0102, last_kept_line))},
        {"ranges_past_the_twentieth_counted", many,
         twenty + more_ranges_note("in.srec", 2, 2)},
    };
}

class refused_ranges : public testing::TestWithParam<summary_case>
{
};

TEST_P(refused_ranges, names_each_range)
{
    EXPECT_EQ(summary_after(GetParam().notes), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(cases, refused_ranges,
                         testing::ValuesIn(summary_cases()),
                         [](const testing::TestParamInfo<summary_case>& param) {
                             return std::string(param.param.name);
                         });

// A new run starts with nothing noted.
TEST(refused_ranges_reset, forgets_every_byte)
{
    (void)summary_after({{2, 0x0100, {1}, 0}});
    reset_run();
    EXPECT_FALSE(any_byte_refused());
    EXPECT_EQ(summary_after({}), "");
}

} // namespace
