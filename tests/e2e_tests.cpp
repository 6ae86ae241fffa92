// End-to-end tests: the built tool on small inputs, comparing the exit
// status, every console byte and both output files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "expected.hpp"
#include "harness.hpp"

namespace
{

// `bytes` placed at `address` in an erased image that ends with them.
std::string image_with(unsigned address, const std::string& bytes)
{
    // The filler is exactly `address` bytes of 0xFF, so the first of `bytes` lands at index
    // `address`. Two bytes at 0x100 give a string of 0x102 bytes, and an address of 0 gives
    // `bytes` alone.
    return std::string(address, '\xFF') + bytes;
}

// ---------------------------------------------------------------------------
// Runs that complete: console after the banner, and both output files.

struct good_case {
    // Shown in the failure trace, and also a lookup key: overlap_case() finds the "overlaps" entry
    // by this text, so renaming that case breaks the file name tests.
    const char* name;
    std::string input;
    std::vector<std::string> extra_args; // after "in.srec" "o.srec"
    std::string console;                 // after the banner
    // Expected text of o.srec. For images with data the cases build it with srec_file from the
    // image and the first and last address touched, so it doesn't start at address 0 as the binary
    // does.
    std::string srec;
    // Expected out.bin, which starts at address 0 and holds 0xFF in the cells below the first data
    // byte. It is empty when the input carried no data bytes.
    std::string bin;
    // Compared only when the tool is native, so a wrong text here goes unnoticed on a Windows run.
    std::string errors; // notes on standard error
};

// Each case holds everything a successful run leaves behind. The expectations are built
// independently of one another, so a change in console wording, record layout or warning text
// shows up in its own field.
std::vector<good_case> good_cases()
{
    // How the console names a refusing record: input name, line number in parentheses, then the
    // record's text. Tests that use another input name have to build this string again, as the
    // file name tests do.
    const std::string overlap_where = "in.srec(3) S1050100CCBB72";
    std::string overlap_bin = image_with(0x100, "\xAA\xBB");
    // Grows the image from 0x102 to 0x201 bytes with erased cells. This has to come before the
    // next assignment, because index 0x200 doesn't exist until then.
    overlap_bin += std::string(0x201 - overlap_bin.size(), '\xFF');
    overlap_bin[0x200] = '\x12';

    // 0x7FFE is the last cell the image has. The record offers 0x11 there and 0x22 at 0x7FFF, so
    // the expected file is 0x7FFF bytes long and ends with 0x11.
    std::string range_bin = image_with(0x7FFE, "\x11");
    // The input has 0x33 at 0x0201, the second of these four bytes. Two arguments turn it into
    // 0x50, three or more into 0x13, and the other three bytes stay as they were.
    std::string patched_50 = image_with(0x200, "\xF8\x50\x38\xB9");
    std::string patched_13 = image_with(0x200, "\xF8\x13\x38\xB9");

    // Some cases turn on small numbers. S1000000FF has a count of 0, so it yields no data and an
    // empty image. S40500000000FA, read as S1, has address 0x0000 and two zero bytes. Four 0xFF
    // bytes at 0x0100 look erased, yet they still set the range to 0x100-0x103 and make the binary
    // 0x104 bytes long.
    return {
        {"walkthrough",
         walkthrough,
         {},
         "argc=3\n",
         walkthrough_srec,
         walkthrough_bin,
         ""},
        {"overlaps",
         fixture("overlap.srec"),
         {},
         overlap_block(0x100, 0xAA, 0xCC, overlap_where) +
             overlap_block(0x101, 0xBB, 0xBB, overlap_where) + "argc=3\n",
         srec_file(overlap_bin, 0x100, 0x200),
         overlap_bin,
         refused_warning("in.srec", 3, 0x0100, 0x0101, 2)},
        {"warnings_name_each_record",
         "S1040100AA50\nS1040100BB3F\nS1040100CC2E\n",
         {},
         overlap_block(0x100, 0xAA, 0xBB, "in.srec(2) S1040100BB3F") +
             overlap_block(0x100, 0xAA, 0xCC, "in.srec(3) S1040100CC2E") +
             "argc=3\n",
         srec_file(image_with(0x100, "\xAA"), 0x100, 0x100),
         image_with(0x100, "\xAA"),
         refused_warning("in.srec", 2, 0x0100, 0x0100, 1) +
             refused_warning("in.srec", 3, 0x0100, 0x0100, 1)},
        {"dos_text_conventions",
         fixture("dos_text.srec"),
         {},
         "argc=3\n",
         srec_file(image_with(0x10, "\x01\x02\x03\x04\x05\x06\x07"), 0x10,
                   0x16),
         image_with(0x10, "\x01\x02\x03\x04\x05\x06\x07"),
         ""},
        {"byte_past_image",
         fixture("out_of_range.srec"),
         {},
         range_block(0x7FFF, 0x22, "in.srec(1) S1057FFE11224A") + "argc=3\n",
         srec_file(range_bin, 0x7FFE, 0x7FFE),
         range_bin,
         dropped_warning("in.srec", 1, 0x7FFF, 0x7FFF)},
        {"patch_two_args",
         fixture("patch.srec"),
         {},
         "argc=3\nchanged ad:0x0201 0x33->0x50\n",
         srec_file(patched_50, 0x200, 0x203),
         patched_50,
         ""},
        {"patch_three_args",
         fixture("patch.srec"),
         {"-38400"},
         "argc=4\nchanged ad:0x0201 0x33->0x13\n",
         srec_file(patched_13, 0x200, 0x203),
         patched_13,
         ""},
        {"patch_four_args",
         fixture("patch.srec"),
         {"x", "y"},
         "argc=5\nchanged ad:0x0201 0x33->0x13\n",
         srec_file(patched_13, 0x200, 0x203),
         patched_13,
         third_argument_warning("x")},
        {"empty_input",
         "",
         {},
         "argc=3\n",
         empty_srec,
         "",
         empty_image_warning("in.srec", empty_because::input_empty)},
        {"header_and_trailer_only",
         "S00600004844521B\nS9030000FC\n",
         {},
         "argc=3\n",
         empty_srec,
         "",
         empty_image_warning("in.srec", empty_because::no_data_records)},
        {"count_zero_carries_no_data",
         "S1000000FF\n",
         {},
         "argc=3\n",
         empty_srec,
         "",
         empty_image_warning("in.srec", empty_because::no_bytes)},
        {"unknown_type_read_as_s1",
         "S40500000000FA\n",
         {},
         "argc=3\n",
         srec_file(std::string(2, '\0'), 0x0, 0x1),
         std::string(2, '\0'),
         ""},
        {"erased_bytes_still_widen_range",
         "S1070100FFFFFFFFFB\n",
         {},
         "argc=3\n",
         srec_file(std::string(0x104, '\xFF'), 0x100, 0x103),
         std::string(0x104, '\xFF'),
         ""},
    };
}

// Inputs that all read exactly like the walkthrough record, and what each
// says on standard error.
struct equivalent_case {
    const char* name;
    std::string input;
    std::string errors;
};

std::vector<equivalent_case> walkthrough_equivalents()
{
    const std::string bad = "S107010001020304EC\n";
    const std::string ignored = not_record_warning("in.srec", 2, 1);
    // A record after the end record is named as a line that is not one is.
    const std::string after_end = after_end_warning("in.srec", 3, 1, 2);
    return {
        {"s9_stops_reading", walkthrough + "S9030000FC\n" + bad, after_end},
        {"s8_stops_reading", walkthrough + "S804000000FB\n" + bad, after_end},
        {"s7_stops_reading", walkthrough + "S70500000000FA\n" + bad, after_end},
        {"blank_line_stops_reading", walkthrough + "\n" + bad, ignored},
        {"other_line_stops_reading", walkthrough + "junk\n" + bad, ignored},
        {"line_cut_by_nul_stops_reading",
         walkthrough + std::string("\0S1\n", 4) + bad, ignored},
        {"final_short_line", walkthrough + "S", ""},
        {"trailing_blank_lines", walkthrough + "\n \t\r\n\n\x1A" + bad, ""},
        {"trailing_text_line", walkthrough + "end of file\n\n", ""},
        {"lowercase_hex", "S107010001020304ed\n", ""},
        {"no_final_line_feed", "S107010001020304ED", ""},
        {"crlf_line_end", "S107010001020304ED\r\n", ""},
        {"ctrl_z_ends_input", walkthrough + "\x1A" + bad, ""},
        {"s0_not_decoded", "S0 any text at all\n" + walkthrough, ""},
        {"record_at_8000_skipped_unchecked", "S1058000ZZZZZZ\n" + walkthrough,
         ""},
        {"record_at_FFFF_skipped", "S1FFFFFF\n" + walkthrough, ""},
        {"count_record_checked_not_stored", walkthrough + "S5030001FB\n", ""},
        {"count_that_differs_noted", "S5030001FB\n" + walkthrough,
         count_differs_warning("in.srec", 1, 5, 1, 0)},
    };
}

// Runs each good case in a directory of its own, so an output file found there can't be left over
// from the case before.
TEST(completed_run, writes_console_and_both_files)
{
    for (const good_case& c : good_cases()) {
        SCOPED_TRACE(c.name);
        std::string dir = make_scratch_dir();
        write_file(dir + "/in.srec", c.input);
        // The two file names come first and extra arguments after them, which is what makes the
        // printed argc 3, 4 or 5: it counts the program name as well.
        std::vector<std::string> args = {"in.srec", "o.srec"};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        tool_run run = run_tool(dir, args);
        EXPECT_EQ(run.status, 0);
        // The console is compared whole, from the banner on, so an extra line fails the test as
        // surely as a missing one. The expected text goes through host_lines because this test
        // also runs where the tool isn't native.
        EXPECT_EQ(run.console, host_lines(banner() + c.console));
        if (tool_is_native()) {
            EXPECT_EQ(run.errors, c.errors);
        }
        EXPECT_EQ(read_file(dir + "/o.srec"), c.srec);
        EXPECT_EQ(read_file(dir + "/out.bin"), c.bin);
    }
}

TEST(completed_run, reading_stops_and_conventions)
{
    for (const equivalent_case& c : walkthrough_equivalents()) {
        SCOPED_TRACE(c.name);
        // The braces give, in order, the exit status, the console after the banner, standard
        // error, o.srec and out.bin.
        check_run(c.input,
                  {0, "argc=3\n", c.errors, walkthrough_srec, walkthrough_bin});
    }
}

// Input and output share one name, so the input has to be read to its end before that name is
// replaced. Were the file emptied first, the result would be the output of an empty input instead
// of walkthrough_srec.
TEST(completed_run, output_named_like_input_replaces_it)
{
    std::string dir = make_scratch_dir();
    write_file(dir + "/w.srec", walkthrough);
    tool_run run = run_tool(dir, {"w.srec", "w.srec"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir + "/w.srec"), walkthrough_srec);
}

// Both outputs go to one name here, and the binary is what must remain. The directory listing also
// shows that no third file was left behind.
TEST(completed_run, output_named_out_bin_ends_as_binary)
{
    std::string dir = make_scratch_dir();
    write_file(dir + "/in.srec", walkthrough);
    tool_run run = run_tool(dir, {"in.srec", "out.bin"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir + "/out.bin"), walkthrough_bin);
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"in.srec", "out.bin"}));
}

TEST(completed_run, banner_shows_argument_zero_as_received)
{
    if (!tool_is_native())
        GTEST_SKIP() << "argv[0] is chosen by Wine";
    std::string dir = make_scratch_dir();
    write_file(dir + "/in.srec", walkthrough);
    // The last argument replaces the program name the tool receives. The banner must repeat it
    // whole, directories and capitals included, not shortened to its last part.
    tool_run run = run_tool(dir, {"in.srec", "o.srec"}, "any/path/ROMTIDY");
    EXPECT_EQ(run.console, "any/path/ROMTIDY for motorola-s ver 2.00\n"
                           "argc=3\n");
}

// ---------------------------------------------------------------------------
// Runs that fail: status 1, the console after the banner, and output files
// that keep whatever they held before.

struct bad_case {
    const char* name;
    std::string input;
    // Empty for errors in a digit or a cut field, which are explained on standard error alone. A
    // checksum mismatch prints a line here as well, and refused bytes print their overlap blocks.
    std::string console; // after the banner
    std::string errors;
};

std::vector<bad_case> bad_cases()
{
    std::string wrap_input;
    for (int i = 0; i < 32767; ++i)
        wrap_input += "S0\n";
    wrap_input += "S107010001020304EC\n";

    return {
        {"checksum_mismatch", fixture("walkthrough.srec").replace(17, 1, "C"),
         "CheckSumError line 1 0xfe\n",
         checksum_error("in.srec", 1, 17, 0xEC, 0xED)},
        {"checksum_after_skipped_lines",
         "S1058000ZZZZZZ\nS0\n" + std::string("S107010001020304EC\n"),
         "CheckSumError line 3 0xfe\n",
         checksum_error("in.srec", 3, 17, 0xEC, 0xED)},
        {"line_number_wraps", wrap_input, "CheckSumError line -32768 0xfe\n",
         checksum_error("in.srec", 32768, 17, 0xEC, 0xED)},
        {"bad_data_digit", "S1070100010203G4ED\n", "",
         not_hex_error("in.srec", 1, 15, data_byte(4), 'G')},
        {"byte_above_7F_as_digit",
         "S10701000102\x80\x80"
         "04ED\n",
         "", not_hex_error("in.srec", 1, 13, data_byte(3), '\x80')},
        {"bad_address_digit", "S10701G001020304ED\n", "",
         not_hex_error("in.srec", 1, 7, "address field", 'G')},
        {"bad_count_digit", "S1 70100\n", "",
         not_hex_error("in.srec", 1, 3, "count field", ' ')},
        {"bad_address_in_skipped_range", "S10580G0ZZZZZZ\n", "",
         not_hex_error("in.srec", 1, 7, "address field", 'G')},
        {"bad_checksum_digit", "S10701000102030400G\n", "",
         not_hex_error("in.srec", 1, 19, "checksum field", 'G')},
        // The checksum is the last two characters, wherever the data
        // field ends: in a record too short for one, they are the address's.
        {"checksum_from_address_characters", "S10300FF\n",
         "CheckSumError line 1 0x01\n",
         checksum_error("in.srec", 1, 7, 0xFF, 0xFD)},
        {"checksum_from_address_of_count_zero", "S1000000\n",
         "CheckSumError line 1 0x00\n",
         checksum_error("in.srec", 1, 7, 0x00, 0xFF)},
        {"lone_s", "S\n", "", field_cut_error("in.srec", 1, 2, "count field")},
        {"count_runs_past_end", "S1\n", "",
         field_cut_error("in.srec", 1, 3, "count field")},
        {"address_runs_past_end", "S1070\n", "",
         field_cut_error("in.srec", 1, 6, "address field")},
        {"data_runs_past_end", "S10701000102\n", "",
         data_cut_error("in.srec", 1, 13, 2, 4)},
        {"spaces_after_checksum", "S107010001020304ED  \n", "",
         not_hex_error("in.srec", 1, 19, "checksum field", ' ')},
        {"ctrl_z_inside_record",
         "S1070100010203\x1A"
         "04ED\n",
         "", data_cut_error("in.srec", 1, 15, 3, 4, cut_by_ctrl_z)},
        {"nul_inside_record",
         std::string("S1070100010203\0"
                     "04ED\n",
                     19),
         "", data_cut_error("in.srec", 1, 15, 3, 4, cut_by_nul(15))},
        {"bytes_stored_before_bad_digit", "S1040100AA50\nS1050100AAG0FF\n",
         overlap_block(0x100, 0xAA, 0xAA, "in.srec(2) S1050100AAG0FF"),
         not_hex_error("in.srec", 2, 11, data_byte(2), 'G') +
             refused_warning("in.srec", 2, 0x0100, 0x0100, 1)},
    };
}

TEST(failed_run, input_errors_leave_outputs_alone)
{
    for (const bad_case& c : bad_cases()) {
        SCOPED_TRACE(c.name);
        // Status 1, with empty strings in the two places where a completed run has its output
        // files.
        check_run(c.input, {1, c.console, c.errors, "", ""});
    }
}

// What a failure test must carry from before the run to after it, so that expect_old_outputs can
// tell whether the outputs were touched.
struct old_files {
    std::string dir;
    // The value place_old_outputs returned, to be handed unchanged to expect_old_outputs after the
    // run.
    long long mtime;
};

// A directory with an empty in.srec and the old outputs.
old_files prepare_old_outputs()
{
    std::string dir = make_scratch_dir();
    // An empty input is read successfully, with only a warning, so a test that uses this file
    // reaches the writing stage and can fail there. Tests of a failing input name another file and
    // leave this one alone.
    write_file(dir + "/in.srec", "");
    return {dir, place_old_outputs(dir)};
}

// Standard output and standard error on one pipe, as a terminal or a
// build log has them: each explanation comes after the console lines
// before it, never ahead of them.
TEST(failed_run, console_and_explanations_in_order_on_one_pipe)
{
    if (!tool_is_native())
        GTEST_SKIP() << "both streams on one descriptor, a POSIX run";
    std::string dir = make_scratch_dir();
    write_file(dir + "/in.srec",
               walkthrough + walkthrough + "S107010001020304EE\n");
    tool_run run = run_tool_prepared(dir, {"in.srec", "o.srec"}, [] {
        // Makes standard error a second handle on standard output, so both streams arrive in
        // run.console in the order they were written. If that fails, _exit leaves at once without
        // running exit handlers or flushing buffers, and status 125 can't be taken for the
        // expected 1.
        if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0)
            _exit(125);
    });
    EXPECT_EQ(run.status, 1);
    // The bytes of line 3 are offered before its checksum is read.
    std::string blocks;
    for (const char* where :
         {"in.srec(2) S107010001020304ED", "in.srec(3) S107010001020304EE"})
        for (unsigned a = 0x0100; a <= 0x0103; ++a)
            blocks += overlap_block(a, a - 0xFF, a - 0xFF, where);
    EXPECT_EQ(run.console,
              banner() + blocks + "CheckSumError line 3 0x00\n" +
                  checksum_error("in.srec", 3, 17, 0xEE, 0xED) +
                  refused_warning("in.srec", 2, 0x0100, 0x0103, 1) +
                  refused_warning("in.srec", 3, 0x0100, 0x0103, 1));
}

TEST(failed_run, missing_input)
{
    old_files files = prepare_old_outputs();
    tool_run run = run_tool(files.dir, {"missing.srec", "o.srec"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, host_lines(banner() + "missing.srec can't open\n"));
    // The reason at the end is the system's own text for a missing file, so it is pinned on the
    // native build only.
    if (tool_is_native()) {
        EXPECT_EQ(run.errors, file_error("missing.srec", "open",
                                         "No such file or directory"));
    }
    expect_old_outputs(files.dir, files.mtime);
}

// POSIX opens a directory and fails on reading it; Windows will not open it.
TEST(failed_run, input_is_a_directory)
{
    old_files files = prepare_old_outputs();
    mkdir((files.dir + "/dir").c_str(), 0700);
    tool_run run = run_tool(files.dir, {"dir", "o.srec"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console,
              host_lines(banner() + (tool_is_native() ? "dir can't read\n"
                                                      : "dir can't open\n")));
    // The system's own reason: the read's, not one of the tool's choosing.
    if (tool_is_native()) {
        EXPECT_EQ(run.errors, file_error("dir", "read", std::strerror(EISDIR)));
    }
    expect_old_outputs(files.dir, files.mtime);
}

TEST(failed_run, usage_without_two_arguments)
{
    const std::string& usage = usage_sjis;
    // No argument, a lone file name and unknown lone options all get the usage text. "-H" is here
    // because "-h" is a help option, so the option's case matters.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"in.srec"},
          std::vector<std::string>{"--verbose"},
          std::vector<std::string>{"-H"}}) {
        SCOPED_TRACE(args.size());
        std::string dir = make_scratch_dir();
        write_file(dir + "/in.srec", walkthrough);
        tool_run run = run_tool(dir, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, host_lines(usage));
        if (tool_is_native()) {
            EXPECT_EQ(run.errors,
                      "usage: romtidy INPUT OUTPUT [-38400]\n"
                      "       a third argument, whatever its text, patches "
                      "with 0x13 instead of 0x50\n"
                      "       romtidy --help tells more\n");
        }
        // The run stops before anything is written: in.srec is still the only name in the
        // directory.
        EXPECT_EQ(entries(dir), std::vector<std::string>{"in.srec"});
    }
}

// ---------------------------------------------------------------------------
// File names outside ASCII: given on the command line, opened, created and
// replaced under exactly that name, and shown on the console as UTF-8 (the
// Windows build takes its command line in UTF-16 and keeps it as UTF-8).
// Under Wine the command line and the file names pass through the Unix
// locale, so tests/windows runs these with a UTF-8 one.

// Accented Latin, Japanese, and a character outside the Basic Multilingual
// Plane (a surrogate pair in UTF-16).
const std::vector<std::string> unusual_names = {
    "caf\xC3\xA9.srec", "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.srec",
    "\xF0\x9D\x84\x9E.srec"};

// `name` in the directory `dir`.
std::string in_dir(const std::string& dir, const std::string& name)
{
    std::string path = dir + "/";
    path += name;
    return path;
}

// Borrows the expectations of the "overlaps" case, whose warnings print the input's name, for
// inputs with other names. The case is returned by value because the table it comes from is gone
// when this function ends.
good_case overlap_case()
{
    for (good_case& c : good_cases())
        if (std::string(c.name) == "overlaps")
            return c;
    // Reached when no case has that name. Stopping here makes a renamed case obvious, where an
    // empty case would give confusing mismatches further on.
    std::abort();
}

TEST(file_names, outside_ascii_as_input)
{
    const good_case c = overlap_case();
    for (const std::string& name : unusual_names) {
        SCOPED_TRACE(name);
        std::string dir = make_scratch_dir();
        write_file(in_dir(dir, name), c.input);
        tool_run run = run_tool(dir, {name, "o.srec"});
        EXPECT_EQ(run.status, 0);
        // The warnings name the record by the input's name.
        std::string where = name + "(3) S1050100CCBB72";
        // Only the name in front of the line number differs from the shared case; the addresses,
        // values and record text are the same, so c.srec and c.bin can be reused below.
        EXPECT_EQ(
            run.console,
            host_lines(banner() + overlap_block(0x100, 0xAA, 0xCC, where) +
                       overlap_block(0x101, 0xBB, 0xBB, where) + "argc=3\n"));
        EXPECT_EQ(read_file(dir + "/o.srec"), c.srec);
        EXPECT_EQ(read_file(dir + "/out.bin"), c.bin);
    }
}

TEST(file_names, outside_ascii_as_output_new_and_replaced)
{
    for (const std::string& name : unusual_names) {
        SCOPED_TRACE(name);
        std::string dir = make_scratch_dir();
        write_file(dir + "/in.srec", walkthrough);
        tool_run run = run_tool(dir, {"in.srec", name});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console, host_lines(banner() + "argc=3\n"));
        EXPECT_EQ(read_file(in_dir(dir, name)), walkthrough_srec);
        EXPECT_EQ(read_file(dir + "/out.bin"), walkthrough_bin);
        // Under exactly that name, and no temporary left beside it.
        std::vector<std::string> expected = {"in.srec", name, "out.bin"};
        // The listing is compared in order, so the new name has to be put in its place.
        // std::string compares bytes as unsigned, so "caf..." sorts before "in.srec", while names
        // that start with 0xE3 or 0xF0 sort after "out.bin".
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries(dir), expected);

        // An existing file of that name is replaced whole.
        write_file(in_dir(dir, name), old_srec);
        // By now out.bin exists as well, left by the first run, so this run replaces both outputs.
        // The expected listing is therefore the same as before.
        run = run_tool(dir, {"in.srec", name});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(in_dir(dir, name)), walkthrough_srec);
        EXPECT_EQ(entries(dir), expected);
    }
}

TEST(file_names, outside_ascii_as_input_and_output_of_one_run)
{
    std::string dir = make_scratch_dir();
    const std::string& input = unusual_names[1];
    // Joins Japanese characters and accented Latin in one name, so the run has names outside ASCII
    // on both sides and the output name mixes two scripts.
    const std::string output = "\xE5\x87\xBA\xE5\x8A\x9B-" + unusual_names[0];
    write_file(in_dir(dir, input), walkthrough);
    tool_run run = run_tool(dir, {input, output});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(in_dir(dir, output)), walkthrough_srec);
    // With different names for input and output, the input must come through the run byte for
    // byte.
    EXPECT_EQ(read_file(in_dir(dir, input)), walkthrough);
}

TEST(file_names, outside_ascii_named_in_failures)
{
    for (const std::string& name : unusual_names) {
        SCOPED_TRACE(name);
        old_files files = prepare_old_outputs();
        tool_run run = run_tool(files.dir, {"missing-" + name, "o.srec"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console,
                  host_lines(banner() + "missing-" + name + " can't open\n"));
        // Standard error names it the same way, as UTF-8 in a file.
        EXPECT_EQ(run.errors.rfind(
                      "romtidy: error: missing-" + name + ": can't open: ", 0),
                  0U)
            << run.errors;
        expect_old_outputs(files.dir, files.mtime);

        // An output in a directory that isn't there.
        run = run_tool(files.dir, {"in.srec", "missing/" + name});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, host_lines(banner() + "argc=3\nmissing/" + name +
                                          " can't create\n"));
        expect_old_outputs(files.dir, files.mtime);
    }
}

// Help and version answer only as the sole argument.
TEST(help, sole_argument_help_and_version)
{
    // One directory serves the whole test and starts empty, so the listing after the help and
    // version runs shows that none of them wrote a file.
    std::string dir = make_scratch_dir();
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        tool_run run = run_tool(dir, {option});
        EXPECT_EQ(run.status, 0);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the help opens with the usage line and leaves the rest of its wording free.
        EXPECT_EQ(run.console.rfind(host_lines("usage: romtidy INPUT OUTPUT "
                                               "[-38400]\n"),
                                    0),
                  0U);
        // Only key words are pinned: the second output file, the patch value, the line piece
        // length, the record type, the message prefix and the address limit must each be mentioned
        // somewhere.
        for (const char* topic :
             {"out.bin", "0x13", "515", "S3", "romtidy: ", "0x8000"})
            EXPECT_NE(run.console.find(topic), std::string::npos) << topic;
        // How to read the Japanese lines: through iconv on POSIX; on
        // Windows a console window shows them, and names in any script.
        if (tool_is_native()) {
            EXPECT_NE(run.console.find("iconv -f CP932"), std::string::npos);
        } else {
            for (const char* topic :
                 {"console window", "Shift JIS", "in any script"})
                EXPECT_NE(run.console.find(topic), std::string::npos) << topic;
            EXPECT_EQ(run.console.find("iconv"), std::string::npos);
            EXPECT_EQ(run.console.find("kill -9"), std::string::npos);
        }
        EXPECT_EQ(run.errors, "");
    }
    tool_run run = run_tool(dir, {"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, host_lines("romtidy " ROMTIDY_VERSION "\n"));
    EXPECT_EQ(entries(dir), std::vector<std::string>{});

    // With more arguments they are file names like any other.
    run = run_tool(dir, {"--help", "o.srec"});
    EXPECT_EQ(run.status, 1);
    // Here "--help" is taken as the input's name, and no such file exists, so the run fails as it
    // does for a missing input.
    EXPECT_EQ(run.console, host_lines(banner() + "--help can't open\n"));
}

} // namespace

namespace
{

// A device as the output is written directly, as a plain open writes it:
// nothing is made beside it, and no file of its name appears.  On Windows
// the reserved names are devices in every directory, extension or not
// (CON too, which Wine without a console can't open).
TEST(device_outputs, written_directly)
{
    std::vector<std::string> names = {"/dev/null"};
    if (!tool_is_native())
        names = {"NUL", "nul", "aux.txt", "NUL.srec"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string dir = make_scratch_dir();
        write_file(dir + "/in.srec", walkthrough);
        tool_run run = run_tool(dir, {"in.srec", name});
        EXPECT_EQ(run.status, 0) << run.errors;
        // Neither the device's name nor a temporary file may show up here. out.bin is still an
        // ordinary file, and the check below expects its full content.
        EXPECT_EQ(entries(dir),
                  (std::vector<std::string>{"in.srec", "out.bin"}));
        EXPECT_EQ(read_file(dir + "/out.bin"), walkthrough_bin);
    }
}

} // namespace

namespace
{

// On a terminal whose locale names UTF-8 the Japanese lines are UTF-8;
// everywhere else they keep their Shift JIS bytes.
TEST(terminal, japanese_in_utf8_where_the_locale_says_so)
{
    if (!tool_is_native())
        GTEST_SKIP() << "a POSIX pseudo-terminal";
    struct locale_case {
        // Settings of the form NAME=value, handed to run_tool_on_terminal for that run. An empty
        // list stands for a terminal with no locale setting, which keeps Shift JIS.
        std::vector<std::string> locale;
        // Which encoding the Japanese text must have: it selects the expected usage text and the
        // expected caution line.
        bool utf8;
    } cases[] = {
        {{"LANG=C.UTF-8"}, true},
        {{"LANG=ja_JP.utf8"}, true},
        // LC_ALL over LC_CTYPE over LANG, each both ways; an empty one
        // counts as unset.
        {{"LC_CTYPE=en_US.UTF-8", "LANG=C"}, true},
        {{"LC_CTYPE=C", "LANG=C.UTF-8"}, false},
        {{"LC_ALL=C.UTF-8", "LC_CTYPE=C"}, true},
        {{"LC_ALL=C", "LC_CTYPE=C.UTF-8"}, false},
        {{"LC_ALL=", "LC_CTYPE=C.UTF-8", "LANG=C"}, true},
        {{"LC_ALL=C", "LANG=C.UTF-8"}, false},
        {{"LC_ALL=ja_JP.SJIS"}, false},
        {{}, false},
    };
    std::string dir = make_scratch_dir();
    // This input is refused two bytes, so the run prints Japanese caution lines as well as
    // succeeding; the usage text alone would cover just one of the places where Japanese is shown.
    write_file(dir + "/in.srec", fixture("overlap.srec"));
    for (const locale_case& c : cases) {
        std::string shown;
        for (const std::string& setting : c.locale)
            shown += setting + " ";
        SCOPED_TRACE(shown.empty() ? "no locale" : shown);
        tool_run usage = run_tool_on_terminal(dir, {}, c.locale);
        EXPECT_EQ(usage.status, 1);
        EXPECT_EQ(usage.console, c.utf8 ? usage_utf8 : usage_sjis);
        tool_run warned =
            run_tool_on_terminal(dir, {"in.srec", "o.srec"}, c.locale);
        EXPECT_EQ(warned.status, 0);
        const std::string& caution = c.utf8 ? jp_caution_utf8 : jp_caution;
        EXPECT_NE(warned.console.find(caution + "0100 Old=AA New=CC\n"),
                  std::string::npos);
        // The other encoding must be absent as well, since a console that printed some cautions in
        // each would pass the check above.
        EXPECT_EQ(warned.console.find(c.utf8 ? jp_caution : jp_caution_utf8),
                  std::string::npos);
    }
    // Not a terminal: Shift JIS whatever the locale says.
    setenv("LC_ALL", "C.UTF-8", 1);
    tool_run piped = run_tool(dir, {});
    // Removed before the comparison: the variable belongs to the whole test process and would
    // otherwise still be set for the tests that run after this one.
    unsetenv("LC_ALL");
    EXPECT_EQ(piped.console, usage_sjis);
}

} // namespace
