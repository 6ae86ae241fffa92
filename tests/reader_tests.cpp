// End-to-end tests of the reader: every record type by its layout, the
// longest lines and records, and short lines wherever they fall in the
// input block.  Each case checks the status, every console and standard
// error byte, and both files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "expected.hpp"
#include "harness.hpp"

namespace
{

const std::string data4 = "\x01\x02\x03\x04";

// A completed run that stored `bytes` from `address` on and nothing else.
expected_run stored(unsigned address, const std::string& bytes,
                    const std::string& warnings = "",
                    const std::string& errors = "")
{
    std::string bin = std::string(address, '\xFF') + bytes;
    unsigned high = address + static_cast<unsigned>(bytes.size()) - 1;
    return {0, warnings + "argc=3\n", errors, srec_file(bin, address, high),
            bin};
}

expected_run nothing_stored(const std::string& errors = "")
{
    return {0, "argc=3\n", errors, empty_srec, ""};
}

expected_run failed(const std::string& console, const std::string& errors)
{
    return {1, console, errors, "", ""};
}

// The checksum that a record line carries.
unsigned checksum_of(const std::string& line)
{
    return static_cast<unsigned>(
        std::stoul(line.substr(line.size() - 3, 2), nullptr, 16));
}

std::string without_line_end(const std::string& line)
{
    return line.substr(0, line.find('\n'));
}

// The column of a record line's checksum field.
std::size_t checksum_column(const std::string& line)
{
    return without_line_end(line).size() - 1;
}

struct reader_case {
    std::string name;
    std::string input;
    expected_run expected;
};

void check_cases(const std::vector<reader_case>& cases,
                 const std::string& tool = "")
{
    for (const reader_case& c : cases) {
        SCOPED_TRACE(c.name);
        check_run(c.input, c.expected, {}, tool);
    }
}

TEST(record_types, each_read_by_its_own_layout)
{
    const std::string s2 = typed_record('2', 3, 0x000100, data4);
    const std::string s3 = typed_record('3', 4, 0x00000100, data4);
    const std::string s2_bad = typed_record('2', 3, 0x000100, data4, 1);
    const std::string s3_bad = typed_record('3', 4, 0x00000100, data4, 1);
    const std::string across = typed_record('2', 3, 0x007FFE, "\x11\x22\x33");
    const std::string where = "in.srec(1) " + without_line_end(across);
    const std::string s5 = typed_record('5', 2, 0x0001, "");
    const std::string s6 = typed_record('6', 3, 0x000123, "");
    const std::string s5_bad = typed_record('5', 2, 0x0001, "", 1);
    const std::string s6_bad = typed_record('6', 3, 0x000123, "", 1);
    const std::string s5_high_bad = typed_record('5', 2, 0x8000, "", 1);
    const std::string one_skipped = skipped_warning("in.srec", 1, 1, 1);
    const std::string bad = "S107010001020304EC\n";
    const std::string after_end = after_end_warning("in.srec", 3, 1, 2);

    check_cases({
        {"s2_data", s2, stored(0x100, data4)},
        {"s3_data", s3, stored(0x100, data4)},
        {"s2_bad_checksum", s2_bad,
         failed("CheckSumError line 1 0x00\n",
                checksum_error("in.srec", 1, checksum_column(s2_bad),
                               checksum_of(s2_bad), checksum_of(s2)))},
        {"s3_bad_checksum", s3_bad,
         failed("CheckSumError line 1 0x00\n",
                checksum_error("in.srec", 1, checksum_column(s3_bad),
                               checksum_of(s3_bad), checksum_of(s3)))},
        {"s2_at_8000_skipped_unchecked", "S208008000ZZZZZZZZZZ\n",
         nothing_stored(one_skipped)},
        {"s3_at_10000_skipped", typed_record('3', 4, 0x00010000, data4),
         nothing_stored(one_skipped)},
        {"s3_at_top_skipped_before_data",
         typed_record('3', 4, 0xFFFFFF00, data4) + walkthrough,
         stored(0x100, data4)},
        {"s2_bad_address_digit", "S20800G10001020304EC\n",
         failed("", not_hex_error("in.srec", 1, 7, "address field", 'G'))},
        {"s3_address_runs_past_end", "S30900000\n",
         failed("", field_cut_error("in.srec", 1, 10, "address field"))},
        {"s2_across_7fff", across,
         stored(0x7FFE, "\x11",
                range_block(0x7FFF, 0x22, where) +
                    range_block(0x8000, 0x33, where),
                dropped_warning("in.srec", 1, 0x7FFF, 0x8000))},
        // Counts are compared with the data records before them, and only
        // noted.
        {"s5_count_differs_noted_not_stored", s5 + walkthrough,
         stored(0x100, data4, "",
                count_differs_warning("in.srec", 1, 5, 1, 0))},
        {"s5_count_matches", walkthrough + s5, stored(0x100, data4)},
        {"s6_count_differs_noted_not_stored", s6 + walkthrough,
         stored(0x100, data4, "",
                count_differs_warning("in.srec", 1, 5, 291, 0))},
        {"s5_bad_checksum", s5_bad,
         failed("CheckSumError line 1 0x00\n",
                checksum_error("in.srec", 1, checksum_column(s5_bad),
                               checksum_of(s5_bad), checksum_of(s5)))},
        {"s6_bad_checksum", walkthrough + s6_bad,
         failed("CheckSumError line 2 0x00\n",
                checksum_error("in.srec", 2, checksum_column(s6_bad),
                               checksum_of(s6_bad), checksum_of(s6)))},
        {"s5_at_8000_still_checked", s5_high_bad,
         failed("CheckSumError line 1 0x00\n",
                checksum_error("in.srec", 1, checksum_column(s5_high_bad), 0x7D,
                               0x7C))},
        {"s5_bad_digit", "S503G001FB\n",
         failed("", not_hex_error("in.srec", 1, 5, "record count field", 'G'))},
        {"s7_ends_data_undecoded", walkthrough + "S7 not decoded\n" + bad,
         stored(0x100, data4, "", after_end)},
        {"s8_ends_data_undecoded", walkthrough + "S8\n" + bad,
         stored(0x100, data4, "", after_end)},
        {"s9_ends_data_undecoded", walkthrough + "S9ZZ\n" + bad,
         stored(0x100, data4, "", after_end)},
        {"s4_read_as_s1", typed_record('4', 2, 0x0100, data4),
         stored(0x100, data4)},
        {"other_type_read_as_s1", typed_record('X', 2, 0x0100, data4),
         stored(0x100, data4)},
        {"record_at_8000_and_data", "S1058000ZZZZZZ\n" + walkthrough,
         stored(0x100, data4)},
        // Good hex at exactly 0x8000 after the first line, where the whole
        // record is read at once: skipped all the same.
        {"good_record_at_8000_after_the_first_line",
         walkthrough + record(0x8000, data4) +
             typed_record('2', 3, 0x008000, data4),
         stored(0x100, data4)},
        {"many_records_skipped", "S1058000ZZZZZZ\nS1058000ZZZZZZ\n",
         nothing_stored(skipped_warning("in.srec", 1, 1, 2))},
    });
}

// Records whose count field puts a line feed where one is, but which hold
// a character the DOS rules act on: each is read as those rules say, never
// as one whole record.  Each follows a header line, so that it is not the
// first line of a block.
TEST(record_types, special_characters_inside_a_record)
{
    const std::string header = "S00600004844521B\n";
    const std::string one_skipped = skipped_warning("in.srec", 2, 1, 1);
    check_cases({
        {"cr_dropped_from_data", header + "S1070100\r01020304ED\n",
         stored(0x100, data4)},
        {"cr_dropped_from_skipped", header + "S1058000AB\rCDE\n" + walkthrough,
         stored(0x100, data4)},
        {"line_feed_ends_skipped_record",
         header + "S1058000AB\nCDE\n" + walkthrough,
         nothing_stored(not_record_warning("in.srec", 3, 1) + one_skipped)},
        {"ctrl_z_ends_input_in_skipped_record",
         header + "S1058000AB\x1A" + "CDE\n" + walkthrough,
         nothing_stored(one_skipped)},
        {"nul_ends_skipped_record_text",
         header + std::string("S1058000AB\0CDE\n", 15) + walkthrough,
         stored(0x100, data4)},
        {"nul_cuts_data",
         header + std::string("S107010001\0"
                              "0304ED\n",
                              18),
         failed("", data_cut_error("in.srec", 2, 11, 1, 4, cut_by_nul(11)))},
        {"line_feed_cuts_data", header + "S107010001\n0304ED\n",
         failed("", data_cut_error("in.srec", 2, 11, 1, 4))},
        {"text_after_checksum", header + "S107010001020304ED5\n",
         failed("CheckSumError line 2 0xe7\n",
                checksum_error("in.srec", 2, 18, 0xD5, 0xED))},
        // The cells it was decoded into are erased again before the
        // careful path reads it, so it warns of nothing.
        {"bad_checksum_warns_of_nothing", header + "S107010001020304EC\n",
         failed("CheckSumError line 2 0xfe\n",
                checksum_error("in.srec", 2, 17, 0xEC, 0xED))},
    });
}

// S0 lines of 511 to 517 characters before a record: up to 514 they are
// read whole with their line feed; from 515 on the rest of the line is a
// piece of its own, which is not a record and stops reading.  That rest is
// named where it stands: line 1, column 516, once: the empty image's reason
// says it.
TEST(long_lines, read_in_pieces_of_515_characters)
{
    const std::string stopped = empty_image_warning_at(
        "in.srec", 1, 516, empty_because::rest_not_record);
    std::vector<reader_case> cases;
    for (std::size_t n = 511; n <= 517; ++n) {
        std::string line = "S0" + std::string(n - 2, '0') + "\n";
        cases.push_back(
            {"s0_of_" + std::to_string(n), line + walkthrough,
             n <= 514 ? stored(0x100, data4) : nothing_stored(stopped)});
    }
    check_cases(cases);
}

std::string counted_data(unsigned count)
{
    std::string data;
    for (unsigned i = 0; i + 3 < count; ++i)
        data += static_cast<char>((i * 7 + 1) & 0xFF);
    return data;
}

// Records of count 250 to 255, the longest legal ones, read whole.
TEST(long_lines, records_of_count_250_to_255)
{
    std::vector<reader_case> cases;
    for (unsigned count = 250; count <= 255; ++count) {
        std::string data = counted_data(count);
        std::string good = record(0x1000, data);
        std::string bad = typed_record('1', 2, 0x1000, data, 1);
        std::string name = "count_" + std::to_string(count);
        cases.push_back({name, good, stored(0x1000, data)});
        cases.push_back({name + "_crlf",
                         good.substr(0, good.size() - 1) + "\r\n",
                         stored(0x1000, data)});
        cases.push_back(
            {name + "_bad_checksum", bad,
             failed("CheckSumError line 1 0x00\n",
                    checksum_error("in.srec", 1, checksum_column(bad),
                                   checksum_of(bad), checksum_of(good)))});
    }
    // One character more than the longest record leaves its line feed
    // for the next piece, and the checksum is read from the piece's end.
    std::string longest = record(0x1000, counted_data(255));
    cases.push_back(
        {"count_255_and_a_space", longest.substr(0, longest.size() - 1) + " \n",
         failed("", not_hex_error("in.srec", 1, 515, "checksum field", ' '))});
    // A character more before the checksum: the piece still ends in it, and
    // the lone line feed left over stops reading with nothing after it.
    std::string wider = longest;
    wider.insert(wider.size() - 3, "9");
    cases.push_back({"count_255_and_a_digit_before_its_checksum", wider,
                     stored(0x1000, counted_data(255))});
    check_cases(cases);
}

// ---------------------------------------------------------------------------
// The tool built with a 32-byte input block puts every kind of short line,
// and CR, NUL and Ctrl-Z, before, at and across a block boundary.

constexpr std::size_t test_block = ROMTIDY_TEST_BLOCK;

// S0 lines that fill exactly `n` bytes (0, or 3 and more).
std::string filler(std::size_t n)
{
    return n == 0 ? "" : "S0" + std::string(n - 3, '0') + "\n";
}

// `line` placed at `offset` in the input (in the next block when the gap is
// too small for a filler line); sets *line_no to the line it lands on.
std::string placed(std::size_t offset, const std::string& line, int* line_no)
{
    std::size_t gap = offset;
    if (gap == 1 || gap == 2)
        gap += test_block;
    *line_no = gap == 0 ? 1 : 2;
    return filler(gap) + line;
}

struct short_line {
    const char* text;
    // The explanation when the line lands on line `line` of the input.
    std::function<std::string(unsigned long line)> errors;
    std::string console;
};

// A short line's explanation: its record ends in `field`, or after
// `decoded` of 4 data bytes, or its checksum at `column` is `is` where the
// bytes call for 0xED.
std::function<std::string(unsigned long)> ends_in(std::size_t column,
                                                  const char* field)
{
    return [=](unsigned long line) {
        return field_cut_error("in.srec", line, column, field);
    };
}

std::function<std::string(unsigned long)> ends_after(std::size_t column,
                                                     unsigned decoded)
{
    return [=](unsigned long line) {
        return data_cut_error("in.srec", line, column, decoded, 4);
    };
}

std::function<std::string(unsigned long)> checksum_is(std::size_t column,
                                                      unsigned is)
{
    return [=](unsigned long line) {
        return checksum_error("in.srec", line, column, is, 0xED);
    };
}

TEST(block_boundary, short_lines_never_read_past_their_end)
{
    if (!tool_is_native())
        GTEST_SKIP() << "the small-block build is native only";
    const std::string next = "0701000102030405\n";
    const short_line lines[] = {
        {"S\n", ends_in(2, "count field"), ""},
        {"S1\n", ends_in(3, "count field"), ""},
        {"S10\n", ends_in(4, "count field"), ""},
        {"S107\n", ends_in(5, "address field"), ""},
        {"S107010\n", ends_in(8, "address field"), ""},
        {"S1070100\n", ends_after(9, 0), ""},
        {"S107010001\n", ends_after(11, 1), ""},
        {"S10701000102030\n", ends_after(16, 3), ""},
        {"S107010001020304\n", checksum_is(15, 0x04),
         "CheckSumError line %d 0x16\n"},
        {"S107010001020304E\n", checksum_is(16, 0x4E),
         "CheckSumError line %d 0x60\n"},
    };
    std::vector<reader_case> cases;
    for (const short_line& l : lines) {
        std::size_t length = std::strlen(l.text);
        for (std::size_t offset :
             {std::size_t{0}, test_block - length, test_block,
              test_block - length / 2, test_block + 5}) {
            int line_no = 0;
            std::string input = placed(offset, l.text, &line_no) + next;
            char console[64];
            (void)std::snprintf(console, sizeof console, l.console.c_str(),
                                line_no);
            cases.push_back(
                {std::string(l.text, length - 1) + " at " +
                     std::to_string(offset),
                 input,
                 failed(console,
                        l.errors(static_cast<unsigned long>(line_no)))});
        }
    }
    check_cases(cases, ROMTIDY_SMALL_BLOCK_TOOL);
    check_cases(cases);
}

// `text` with `special` inserted before its character at `at`.
std::string with_special(const std::string& text, std::size_t at, char special)
{
    std::string result = text;
    result.insert(at, 1, special);
    return result;
}

TEST(block_boundary, cr_nul_and_ctrl_z_at_the_boundary)
{
    if (!tool_is_native())
        GTEST_SKIP() << "the small-block build is native only";
    const std::string ctrl_z_and_bad = "\x1AS107010001020304EC\n";
    const std::string body = "S107010001020304ED";
    std::vector<reader_case> cases;
    // The special character falls on the last byte of the first block and
    // on the first byte of the second.
    for (std::size_t special_at : {test_block - 1, test_block}) {
        for (std::size_t in_line : {std::size_t{5}, body.size()}) {
            std::string at = " at " + std::to_string(special_at) + "+" +
                             std::to_string(in_line);
            std::size_t start = special_at - in_line;
            int line_no = 0;
            auto place = [&](const std::string& line) {
                return placed(start, line, &line_no);
            };
            cases.push_back({"cr" + at,
                             place(with_special(body, in_line, '\r') + "\n"),
                             stored(0x100, data4)});
            if (in_line == body.size()) {
                cases.push_back({"nul" + at,
                                 place(body + std::string(1, '\0') + "junk\n"),
                                 stored(0x100, data4)});
                cases.push_back({"ctrl_z" + at, place(body + ctrl_z_and_bad),
                                 stored(0x100, data4)});
            } else {
                std::string cut = body.substr(0, in_line);
                cases.push_back(
                    {"nul" + at, place(cut + std::string(1, '\0') + "junk\n"),
                     failed("",
                            field_cut_error(
                                "in.srec", static_cast<unsigned long>(line_no),
                                6, "address field", cut_by_nul(6)))});
                cases.push_back(
                    {"ctrl_z" + at, place(cut + ctrl_z_and_bad),
                     failed("",
                            field_cut_error(
                                "in.srec", static_cast<unsigned long>(line_no),
                                6, "address field", cut_by_ctrl_z))});
            }
        }
    }
    check_cases(cases, ROMTIDY_SMALL_BLOCK_TOOL);
    check_cases(cases);
}

} // namespace
