// Standard error, end to end: every byte of what a run explains, and the
// places it names, which must be where the offending byte stands in the
// file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "expected.hpp"
#include "harness.hpp"

namespace
{

struct diagnostic_case {
    const char* name;
    std::string input;
    std::vector<std::string> extra; // arguments after in.srec o.srec
    int status;
    std::string errors; // every byte of standard error
    int at; // the byte that each FILE:LINE:COLUMN names, or -1 for none
    // The arguments before `extra`: the input (written as in.srec) and the
    // output.
    std::string input_name = "in.srec";
    std::string output_name = "o.srec";
};

void PrintTo(const diagnostic_case& c, std::ostream* out)
{
    *out << c.name;
}

const std::string longest_record =
    "S1FF0200" + std::string(504, '0') + "FE"; // 252 zero bytes at 0x0200

// The reader's first read of the input is 32 KiB, and each after it
// 128 KiB.
constexpr std::size_t first_block = std::size_t{32} * 1024;
constexpr std::size_t longer_than_a_block = 140000;

// The first case of each kind of explanation writes its text out in full,
// to pin every byte of it; the others build theirs with tests/expected.hpp.
std::vector<diagnostic_case> diagnostic_cases()
{
    const std::string good = "S107020005060708DC\n";
    return {
        {"clean_run", good, {}, 0, "", -1},
        {"clean_run_with_the_documented_third_argument",
         good,
         {"-38400"},
         0,
         "",
         -1},
        {"clean_run_with_matching_record_counts",
         good + "S5030001FB\nS604000001FA\n",
         {},
         0,
         "",
         -1},
        // Line numbers count the file's lines, not the 515-character
        // pieces the console counts.
        {"line_after_a_long_header",
         "S0" + std::string(513, ' ') + "S0\n" + "S107020005060708DD\n",
         {},
         1,
         "in.srec:2:17: error: checksum is 0xDD, the record's bytes "
         "call for 0xDC\n",
         'D'},
        // A NUL ends its own line only.
        {"checksum_after_a_line_cut_by_a_nul",
         std::string("S0\0\n", 4) + "S107020005060708DD\n",
         {},
         1,
         checksum_error("in.srec", 2, 17, 0xDD, 0xDC),
         'D'},
        {"column_past_the_first_piece",
         "S0" + std::string(513, ' ') + "S1070200G5060708DC\n",
         {},
         1,
         "in.srec:1:524: error: data byte 1: 'G' is not a hex "
         "digit\n",
         'G'},
        // The rest of a long line starts where its first piece ended in
        // the file, carriage returns that the piece dropped counted.
        {"column_past_a_first_piece_with_carriage_returns",
         "S0" + std::string(50, '\r') + std::string(513, ' ') +
             "S1070200G5060708DC\n",
         {},
         1,
         not_hex_error("in.srec", 1, 574, data_byte(1), 'G'),
         'G'},
        // Columns count the carriage returns that reading drops.
        {"column_counts_carriage_returns",
         "S1070200\r05G60708DC\n",
         {},
         1,
         not_hex_error("in.srec", 1, 12, data_byte(2), 'G'),
         'G'},
        {"rest_of_a_long_line_stops_reading",
         good + "S0" + std::string(513, ' ') + "\n" + good,
         {},
         0,
         "in.srec:2:516: warning: reading stopped at the rest of a line "
         "longer than any record can be (514 characters), which is not a "
         "record; the rest of the input is ignored\n",
         '\n'},
        // One cause, one line: when the image is empty for the reason that
        // the line where reading stopped shows, that reason alone is named.
        {"rest_of_a_long_first_line_named_once",
         "S0" + std::string(513, ' ') + "\n" + good,
         {},
         0,
         "in.srec:1:516: warning: the image is empty: reading stopped at the "
         "rest of a line longer than any record can be (514 characters), "
         "which is not a record\n",
         '\n'},
        {"rest_of_a_line_of_1030_characters",
         "S0" + std::string(1028, ' ') + "\n" + good,
         {},
         0,
         empty_image_warning_at("in.srec", 1, 516,
                                empty_because::rest_not_record),
         ' '},
        {"line_that_is_not_a_record",
         good + "hello\n" + good,
         {},
         0,
         "in.srec:2:1: warning: reading stopped at a line that is not a "
         "record; the rest of the input is ignored\n",
         'h'},
        {"checksum_of_a_line_cut_at_515_characters",
         longest_record + "0\n",
         {},
         1,
         checksum_error("in.srec", 1, 514, 0xE0, 0xFE, cut_in_pieces),
         'E'},
        {"checksum_cut_by_a_nul",
         std::string("S107020005060708\0DC\n", 20),
         {},
         1,
         checksum_error("in.srec", 1, 15, 0x08, 0xDC, cut_by_nul(17)),
         '0'},
        {"checksum_cut_by_ctrl_z",
         "S107020005060708\x1A"
         "DC\n",
         {},
         1,
         checksum_error("in.srec", 1, 15, 0x08, 0xDC, cut_by_ctrl_z),
         '0'},
        {"record_ends_early",
         "S1070200050607\n",
         {},
         1,
         "in.srec:1:15: error: record ends after 3 of 4 data "
         "bytes\n",
         '\n'},
        // A file cut short: placed at its last byte, since nothing stands
        // past it.
        {"record_cut_at_the_end_of_the_file",
         "S1130100000102030405",
         {},
         1,
         "in.srec:1:20: error: record ends after 6 of 16 data bytes at the "
         "end of the file: was it cut short?\n",
         '5'},
        {"field_cut_at_the_end_of_the_file",
         good + "S1070",
         {},
         1,
         field_cut_error("in.srec", 2, 5, "address field", cut_by_file_end),
         '0'},
        // A last line without a line feed is no record cut short.
        {"checksum_at_the_end_of_the_file",
         "S107020005060708DD",
         {},
         1,
         checksum_error("in.srec", 1, 17, 0xDD, 0xDC),
         'D'},
        {"address_field_not_hex",
         "S1070G00050607\n",
         {},
         1,
         not_hex_error("in.srec", 1, 6, "address field", 'G'),
         'G'},
        {"record_count_differs",
         good + "S5030002FA\n",
         {},
         0,
         "in.srec:2:5: warning: the record count is 2, but 1 data "
         "record came before it: records may be missing or extra, and the "
         "image holds those read\n",
         '0'},
        {"record_count_of_an_s6_differs_skipped_records_counted",
         good + "S1058000010277\nS604000001FA\n",
         {},
         0,
         count_differs_warning("in.srec", 3, 5, 1, 2),
         '0'},
        {"third_argument_other_than_38400",
         good,
         {"--help"},
         0,
         "romtidy: warning: the third argument \"--help\" makes the patch write "
         "0x13 instead of 0x50; any third argument does\n",
         -1},
        // A byte at 0x7FFF was offered, so "no data below 0x8000" would be
        // false.
        {"only_a_byte_past_the_image",
         "S1058000010277\nS1047FFF126B\n",
         {},
         0,
         "in.srec:2: warning: 1 byte at 0x7FFF dropped: past the image, "
         "which ends at 0x7FFE\n"
         "romtidy: in.srec: warning: the image is empty: every data byte was "
         "addressed past 0x7FFE and dropped\n",
         -1},
        // Placed at the first skipped record, so that an editor or a CI
        // log shows it, whether the fast path (line feeds) or the careful
        // one (carriage returns) skipped it.
        {"every_record_skipped",
         "S1058000010277\n",
         {},
         0,
         "in.srec:1:1: warning: the image is empty: the one data record is "
         "at 0x8000 or above, where records are skipped; link the code below "
         "0x8000, or move it there with an offset\n",
         'S'},
        {"every_record_skipped_after_a_header",
         "S0\nS1058000010277\nS206008000010276\n",
         {},
         0,
         skipped_warning("in.srec", 2, 1, 2),
         'S'},
        {"every_record_skipped_in_the_rest_of_a_long_line",
         "S0" + std::string(513, '0') + "S1058000010277\n",
         {},
         0,
         skipped_warning("in.srec", 1, 516, 1),
         'S'},
        {"every_record_skipped_with_carriage_returns",
         "S0\r\n\rS1058000010277\r\nS1058000010277\r\n",
         {},
         0,
         skipped_warning("in.srec", 2, 2, 2),
         'S'},
        {"empty_file",
         "",
         {},
         0,
         empty_image_warning("in.srec", empty_because::input_empty),
         -1},
        {"byte_order_mark",
         "\xEF\xBB\xBF" + good,
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1,
                                empty_because::byte_order_mark),
         '\xEF'},
        {"byte_order_mark_named_once",
         "\xEF\xBB\xBF" + good + good,
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1,
                                empty_because::byte_order_mark),
         '\xEF'},
        {"byte_order_mark_alone",
         "\xEF\xBB\xBF",
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1,
                                empty_because::byte_order_mark),
         '\xEF'},
        {"lowercase_records",
         "s107020005060708dc\n",
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1, empty_because::lowercase),
         's'},
        {"lowercase_records_named_once",
         "s107020005060708dc\ns107020005060708dc\n",
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1, empty_because::lowercase),
         's'},
        {"lowercase_header",
         "s0030000fc\n",
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1, empty_because::lowercase),
         's'},
        {"intel_hex",
         ":0400000001020304F2\n:00000001FF\n",
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1, empty_because::intel_hex),
         ':'},
        // A reason a reader would agree with: a blank last line, or a
        // Ctrl-Z with nothing after it, stops nothing; what the rest of a
        // long line begins with says nothing of the file's kind; UTF-16 is
        // named as such.
        {"blank_last_line",
         "S0\n\n",
         {},
         0,
         empty_image_warning("in.srec", empty_because::no_data_records),
         -1},
        {"ctrl_z_at_the_end",
         "S0\r\n\x1A",
         {},
         0,
         empty_image_warning("in.srec", empty_because::no_data_records),
         -1},
        {"ctrl_z_at_the_end_after_a_blank_line",
         "S0\n \n\x1A\n",
         {},
         0,
         empty_image_warning("in.srec", empty_because::no_data_records),
         -1},
        {"ctrl_z_after_a_ctrl_z",
         "S0\r\n\x1A\x1A",
         {},
         0,
         empty_image_warning("in.srec", empty_because::no_data_records),
         -1},
        // A Ctrl-Z that hid data is named where it stands, after a blank
        // line too.
        {"ctrl_z_after_the_header",
         "S0\r\n\x1A" + good,
         {},
         0,
         "in.srec:2:1: warning: the image is empty: a Ctrl-Z ended the input "
         "before any data record\n",
         '\x1A'},
        {"ctrl_z_after_a_blank_last_line",
         "S0\n\n\x1A" + good,
         {},
         0,
         empty_image_warning_at("in.srec", 3, 1, empty_because::ctrl_z_first),
         '\x1A'},
        {"ctrl_z_after_blanks",
         "S0\n\r\n \t\x1A" + good,
         {},
         0,
         empty_image_warning_at("in.srec", 3, 3, empty_because::ctrl_z_first),
         '\x1A'},
        {"rest_of_a_long_header_like_intel_hex",
         "S0" + std::string(513, '0') + ":0400000001020304F2\n",
         {},
         0,
         empty_image_warning_at("in.srec", 1, 516,
                                empty_because::rest_not_record),
         ':'},
        {"utf16_with_byte_order_mark",
         std::string("\xFF\xFES\0"
                     "1\0"
                     "0\0"
                     "7\0\r\0\n\0",
                     14),
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1, empty_because::utf16),
         0xFF},
        {"utf16_without_one",
         std::string("S\0"
                     "1\0"
                     "0\0"
                     "7\0\n\0S\0",
                     12),
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1, empty_because::utf16),
         'S'},
        {"utf16_byte_order_mark_alone",
         "\xFF\xFE",
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1, empty_because::utf16),
         0xFF},
        {"utf16be_with_byte_order_mark",
         std::string("\xFE\xFF\0S\0"
                     "1\0"
                     "0\0"
                     "7\0\r\0\n",
                     14),
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1, empty_because::utf16),
         0xFE},
        {"utf16_big_endian_without_one",
         std::string("\0S\0"
                     "0\0\r\0\n\0S\0"
                     "1\0"
                     "0\0"
                     "7\0\r\0\n",
                     20),
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1, empty_because::utf16),
         0},
        {"binary_file",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1, empty_because::binary),
         '\x7F'},
        // The reason is the first that holds: a line that stops reading
        // is named only when no data record came before it.
        {"bytes_past_the_image_then_a_line_that_is_not_a_record",
         "S1047FFF126B\nfoo\n",
         {},
         0,
         dropped_warning("in.srec", 1, 0x7FFF, 0x7FFF) +
             empty_image_warning("in.srec", empty_because::all_dropped),
         -1},
        {"records_without_data_then_a_line_that_is_not_a_record",
         "S1030200FA\nfoo\n",
         {},
         0,
         empty_image_warning("in.srec", empty_because::no_bytes),
         -1},
        {"end_record_before_the_data",
         "S9030000FC\n" + good,
         {},
         0,
         after_end_warning("in.srec", 2, 1, 1) +
             empty_image_warning_at("in.srec", 1, 1,
                                    empty_because::end_record_first),
         'S'},
        {"ctrl_z_before_the_data",
         "\x1A" + good,
         {},
         0,
         empty_image_warning_at("in.srec", 1, 1, empty_because::ctrl_z_first),
         '\x1A'},
        // Records after an end record, as two files joined end to end give
        // them: reading stops at the end record, and the first record after
        // it says so; other text there is left alone.
        {"records_after_an_end_record",
         "S107010001020304ED\nS9030000FC\nS107020001020304EC\nS9030000FC\n",
         {},
         0,
         "in.srec:3:1: warning: reading stopped at the end record on line 2; "
         "this record and the rest of the input are ignored\n",
         'S'},
        {"record_after_an_end_record_and_blank_lines",
         good + "S9030000FC\r\n\r\n \t\n\r" + good,
         {},
         0,
         after_end_warning("in.srec", 5, 2, 2),
         'S'},
        {"text_after_an_end_record",
         good + "S9030000FC\n S1 junk\n" + good,
         {},
         0,
         "",
         -1},
        // What follows the line that stopped reading is read block by
        // block; what is said of that line comes from its own text wherever
        // the blocks end: at its end, inside the blanks after it, or
        // nowhere near the text after them.
        {"line_that_is_not_a_record_then_blanks_longer_than_a_block",
         "S0030000FC\nxyz\n" + std::string(300000, '\n'),
         {},
         0,
         "in.srec:2:1: warning: the image is empty: reading stopped at a line "
         "that is not a record\n",
         'x'},
        {"line_that_is_not_a_record_at_a_block_end_then_long_blanks",
         header_lines(first_block - 4) + "xyz\n" +
             std::string(longer_than_a_block, '\n'),
         {},
         0,
         empty_image_warning_at("in.srec", 65, 1, empty_because::not_record),
         'x'},
        {"text_after_a_line_that_is_not_a_record_and_long_blanks",
         good + "xyz\n" + std::string(longer_than_a_block, '\n') + "foo\n",
         {},
         0,
         not_record_warning("in.srec", 2, 1),
         'x'},
        {"record_after_an_end_record_at_a_block_end_and_long_blanks",
         good + header_lines(first_block - good.size() - 11) + "S9030000FC\n" +
             std::string(longer_than_a_block, '\n') + good,
         {},
         0,
         after_end_warning("in.srec", 66 + longer_than_a_block + 1, 1, 66),
         'S'},
        {"record_after_an_end_record_behind_a_ctrl_z",
         good + "S9030000FC\n\x1A" + good,
         {},
         0,
         "",
         -1},
        {"third_argument_shown_on_one_line",
         good,
         {"a\nb\"c\\"},
         0,
         third_argument_warning("a\\x0Ab\\x22c\\x5C"),
         -1},
        {"third_argument_shown_up_to_200_bytes",
         good,
         {std::string(201, 'x')},
         0,
         third_argument_warning(std::string(200, 'x') + "..."),
         -1},
        // A UTF-8 character that the 200th byte falls within is left out
        // whole, not cut in two.
        {"third_argument_cut_at_a_character",
         good,
         {std::string(199, 'x') + "\xE3\x81\x82y"},
         0,
         third_argument_warning(std::string(199, 'x') + "..."),
         -1},
        {"third_argument_cut_at_a_four_byte_character",
         good,
         {std::string(197, 'x') + "\xF0\x9F\x98\x80y"},
         0,
         third_argument_warning(std::string(197, 'x') + "..."),
         -1},
        {"records_without_data",
         "S1030200FA\n",
         {},
         0,
         empty_image_warning("in.srec", empty_because::no_bytes),
         -1},
        {"no_data_records",
         "S0030000FC\nS9030000FC\n",
         {},
         0,
         empty_image_warning("in.srec", empty_because::no_data_records),
         -1},
        // Where each refused byte came from: consecutive addresses with one
        // refusing line and one storing line make a range.
        {"overlap_summary",
         s1(0x0100, {1, 2, 3, 4}) + s1(0x0104, {5, 6}) +
             s1(0x0102, {9, 9, 9, 9}) + s1(0x0101, {7}) + s1(0x7FFE, {1, 2, 3}),
         {},
         0,
         "in.srec:3: warning: 2 bytes at 0x0102-0x0103 ignored: line 1 "
         "already stored them; its values are kept\n" +
             refused_warning("in.srec", 3, 0x0104, 0x0105, 2) +
             refused_warning("in.srec", 4, 0x0101, 0x0101, 1) +
             dropped_warning("in.srec", 5, 0x7FFF, 0x8000),
         -1},
        // Each refusing line has ranges of its own, and a cell that a
        // later record filled after an erased byte names that record.
        {"overlap_summary_across_refusing_lines",
         "S1050100AABB94\nS1040100CC2E\nS1040101DD1C\n",
         {},
         0,
         refused_warning("in.srec", 2, 0x0100, 0x0100, 1) +
             refused_warning("in.srec", 3, 0x0101, 0x0101, 1),
         -1},
        {"overlap_summary_of_a_cell_filled_later",
         "S1050100FF55A5\nS104010012E8\nS104010034C6\n",
         {},
         0,
         refused_warning("in.srec", 3, 0x0100, 0x0100, 2),
         -1},
        // A failure with no place names the file after its severity, as
        // compilers write it; a missing directory is named.
        {"missing_input",
         "",
         {},
         1,
         "romtidy: error: missing.srec: can't open: No such file or "
         "directory\n",
         -1,
         "missing.srec"},
        {"missing_output_directory",
         good,
         {},
         1,
         "romtidy: error: build/out/rom.s19: can't create: No such file or "
         "directory; the directory build/out does not exist\n",
         -1,
         "in.srec",
         "build/out/rom.s19"},
        // A failed run still says where its refused bytes came from.
        {"overlap_summary_of_a_failed_run",
         s1(0x0100, {1}) + s1(0x0100, {2}) + "S104020000\n",
         {},
         1,
         checksum_error("in.srec", 3, 9, 0x00, 0xF9) +
             refused_warning("in.srec", 2, 0x0100, 0x0100, 1),
         '0'},
    };
}

// The byte that line `line`, column `column` (both from 1) names in
// `input`, or -1 past its end.
int byte_at(const std::string& input, unsigned long line, unsigned long column)
{
    std::size_t start = 0;
    for (unsigned long l = 1; l < line; ++l) {
        start = input.find('\n', start);
        if (start == std::string::npos)
            return -1;
        ++start;
    }
    std::size_t at = start + column - 1;
    return at < input.size() ? static_cast<unsigned char>(input[at]) : -1;
}

class diagnostics : public testing::TestWithParam<diagnostic_case>
{
  protected:
    // The case's input as in.srec, run with its arguments by `tool`.
    static tool_run run_case(const diagnostic_case& c,
                             const std::string& tool = "")
    {
        std::string dir = make_scratch_dir();
        write_file(dir + "/in.srec", c.input);
        std::vector<std::string> args = {c.input_name, c.output_name};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        return run_tool(dir, args, nullptr, tool);
    }
};

// The tool with a small input block too, so that places are counted the
// same across the block boundaries that fall inside each line.  Standard
// error is the POSIX build's (Wine adds its own).
TEST_P(diagnostics, standard_error_byte_for_byte)
{
    if (!tool_is_native())
        GTEST_SKIP() << "standard error is checked on the POSIX build";
    const diagnostic_case& c = GetParam();
    for (const std::string tool : {"", ROMTIDY_SMALL_BLOCK_TOOL}) {
        SCOPED_TRACE(tool);
        tool_run run = run_case(c, tool);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.errors, c.errors);
    }
}

// Every place on standard error parses as compilers' messages do
// (%f:%l:%c:), and names the byte the message is about.
TEST_P(diagnostics, places_point_at_the_offending_byte)
{
    if (!tool_is_native())
        GTEST_SKIP() << "standard error is checked on the POSIX build";
    const diagnostic_case& c = GetParam();
    tool_run run = run_case(c);
    const std::regex place(
        R"(^in\.srec:([0-9]+):([0-9]+): (error|warning|note): .*)");
    const std::regex line_only(
        R"(^in\.srec:([0-9]+): (error|warning|note): .*)");
    const std::regex unparsed(R"(in\.srec:[0-9])");
    std::istringstream lines(run.errors);
    bool named = false;
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_match(text, m, place)) {
            named = true;
            EXPECT_EQ(byte_at(c.input, std::stoul(m[1]), std::stoul(m[2])),
                      static_cast<unsigned char>(c.at))
                << text;
        } else if (std::regex_match(text, m, line_only)) {
            EXPECT_NE(byte_at(c.input, std::stoul(m[1]), 1), -1) << text;
        } else {
            EXPECT_FALSE(std::regex_search(text, unparsed))
                << "a place that does not parse: " << text;
        }
    }
    EXPECT_EQ(named, c.at != -1);
}

INSTANTIATE_TEST_SUITE_P(
    cases, diagnostics, testing::ValuesIn(diagnostic_cases()),
    [](const testing::TestParamInfo<diagnostic_case>& param) {
        return std::string(param.param.name);
    });

// The directory named is the one the output was to be made in: a link's
// target's, not the link's own.
TEST(diagnostics_files, missing_directory_of_a_link)
{
    if (!tool_is_native())
        GTEST_SKIP() << "standard error is checked on the POSIX build";
    std::string dir = make_scratch_dir();
    write_file(dir + "/in.srec", walkthrough);
    ASSERT_EQ(symlink("gone/rom.s19", (dir + "/link.s19").c_str()), 0);
    tool_run run = run_tool(dir, {"in.srec", "link.s19"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, file_error("link.s19", "create",
                                     "No such file or directory", "gone"));
}

// A storm's summary stays short: twenty ranges, then how many more.
TEST(diagnostics_summary, at_most_twenty_ranges)
{
    if (!tool_is_native())
        GTEST_SKIP() << "standard error is checked on the POSIX build";
    std::string input;
    for (unsigned i = 0; i < 25; ++i)
        input += s1(0x0100 + 0x10 * i, {1, 2, 3, 4});
    for (unsigned i = 0; i < 25; ++i)
        input += s1(0x0100 + 0x10 * i, {5, 6, 7, 8});
    std::string expected;
    for (unsigned i = 0; i < 20; ++i)
        expected += refused_warning("in.srec", 26 + i, 0x0100 + 0x10 * i,
                                    0x0103 + 0x10 * i, 1 + i);
    expected += more_ranges_note("in.srec", 5, 20);
    std::string dir = make_scratch_dir();
    write_file(dir + "/in.srec", input);
    tool_run run = run_tool(dir, {"in.srec", "o.srec"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, expected);

    // One more range past the twentieth is named in the singular.
    input = s1(0x0100, std::vector<unsigned>(41, 1));
    for (unsigned i = 0; i < 21; ++i)
        input += s1(0x0100 + 2 * i, {2});
    write_file(dir + "/in.srec", input);
    run = run_tool(dir, {"in.srec", "o.srec"});
    EXPECT_NE(
        run.errors.find(refused_warning("in.srec", 21, 0x0126, 0x0126, 1) +
                        more_ranges_note("in.srec", 1, 1)),
        std::string::npos)
        << run.errors;
}

// An S1 record ended by `line_end`.
std::string s1_line(unsigned address, const std::vector<unsigned>& bytes,
                    const char* line_end)
{
    std::string text = s1(address, bytes);
    return text.substr(0, text.size() - 1) + line_end;
}

// The summary names the line that stored each refused cell, by the fast
// path (line feeds) and by the careful one (CR LF).
struct storing_case {
    const char* name;
    // The input, its lines ended by `line_end`, and its standard error.
    std::string (*input)(const char* line_end);
    std::string expected;
};

void PrintTo(const storing_case& c, std::ostream* out)
{
    *out << c.name;
}

constexpr unsigned many_records = 5000;
constexpr unsigned erased_records = 40000;

const storing_case storing_cases[] = {
    // Cells stored among the first few thousand records or after them, and
    // a record that fills cells left erased by an earlier one is the one
    // named.  Line 1 leaves 0x6101 erased, and line 5002 fills it after the
    // first few thousand records.
    {"many_records",
     [](const char* line_end) {
         std::string input = s1_line(0x6100, {0x11, 0xFF}, line_end);
         for (unsigned i = 0; i < many_records; ++i)
             input += s1_line(i, {1}, line_end);
         input += s1_line(0x6101, {0x22}, line_end);
         input += s1_line(0x0000, {2}, line_end);
         input += s1_line(0x0FFE, {2, 2}, line_end);
         input += s1_line(many_records - 1, {2}, line_end);
         input += s1_line(0x6100, {3, 3}, line_end);
         input += s1_line(0x6000, {0xFF, 0xFF}, line_end);
         input += s1_line(0x6000, {5}, line_end);
         input += s1_line(0x6000, {9, 9}, line_end);
         return input;
     },
     refused_warning("in.srec", 5003, 0x0000, 0x0000, 2) +
         refused_warning("in.srec", 5004, 0x0FFE, 0x0FFE, 4096) +
         refused_warning("in.srec", 5004, 0x0FFF, 0x0FFF, 4097) +
         refused_warning("in.srec", 5005, 0x1387, 0x1387, 5001) +
         refused_warning("in.srec", 5006, 0x6100, 0x6100, 1) +
         refused_warning("in.srec", 5006, 0x6101, 0x6101, 5002) +
         refused_warning("in.srec", 5009, 0x6000, 0x6000, 5008)},
    // Records that leave their cells erased, however many, take nothing
    // that the summary needs from a later record: the line that stores a
    // cell after tens of thousands of them is the one named.  A refusal
    // comes first, so that lines are kept by cell from then on.
    {"after_many_erased_records",
     [](const char* line_end) {
         std::string input =
             s1_line(0x0000, {1}, line_end) + s1_line(0x0000, {2}, line_end);
         for (unsigned i = 0; i < erased_records; ++i)
             input += s1_line(0x0100 + i % 64, {0xFF}, line_end);
         return input + s1_line(0x0200, {5}, line_end) +
                s1_line(0x0200, {6}, line_end);
     },
     refused_warning("in.srec", 2, 0x0000, 0x0000, 1) +
         refused_warning("in.srec", erased_records + 4, 0x0200, 0x0200,
                         erased_records + 3)},
};

class storing_lines : public testing::TestWithParam<storing_case>
{
};

TEST_P(storing_lines, named_in_the_summary)
{
    if (!tool_is_native())
        GTEST_SKIP() << "standard error is checked on the POSIX build";
    const storing_case& c = GetParam();
    std::string dir = make_scratch_dir();
    for (const char* line_end : {"\n", "\r\n"}) {
        SCOPED_TRACE(line_end[0] == '\r' ? "CR LF" : "LF");
        write_file(dir + "/in.srec", c.input(line_end));
        tool_run run = run_tool(dir, {"in.srec", "o.srec"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, storing_lines, testing::ValuesIn(storing_cases),
                         [](const testing::TestParamInfo<storing_case>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
