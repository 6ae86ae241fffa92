// Fault and scale tests, end to end: outputs that cannot be created or
// written, and inputs far larger than a ROM.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "expected.hpp"
#include "harness.hpp"

namespace
{

// Runs the tool end to end in fresh directories and compares exit status, console, error text and
// files with values built by shared helpers. The first test walks a table of unusable outputs,
// with old outputs put in place before each run to show what a failure leaves behind. The other
// two generate long inputs: one sets peak memory on 64 MiB against a small run, the other drives
// the line count past 16 bits. Inputs reach the tool as in.srec in the directory returned here,
// where it is then run.
std::string scratch_with_input(const std::string& input)
{
    std::string dir = make_scratch_dir();
    write_file(dir + "/in.srec", input);
    return dir;
}

struct output_case {
    const char* name;
    bool posix_only; // needs /dev/full or symbolic links
    // Runs after the old outputs are placed; null leaves both of them as they are, and so also
    // selects the fuller check after the run.
    void (*prepare)(const std::string& dir);
    const char* output; // the second argument
    // The last console line, from which the error text is derived too: the part before the first
    // space is the file name, and "create" in it picks the verb, else "write".
    const char* message;
    const char* reason;
};

// A failing output leaves every old file alone, also a binary that can only
// be written directly (here a link to /dev/full): that write comes before
// the S-record file is put in place.
TEST(output_fault, reported_and_old_files_kept)
{
    const output_case cases[] = {
        {"srecord_file_cannot_be_created", false, nullptr, "nodir/o.srec",
         "nodir/o.srec can't create\n",
         "No such file or directory; the directory nodir does not exist"},
        {"empty_output_name", false, nullptr, "", " can't create\n",
         "No such file or directory"},
        {"directory_named_out_bin", false,
         [](const std::string& dir) {
             ASSERT_EQ(std::remove((dir + "/out.bin").c_str()), 0);
             ASSERT_EQ(mkdir((dir + "/out.bin").c_str(), 0700), 0);
         },
         "o.srec", "out.bin can't create\n", "Is a directory"},
        {"output_is_a_directory", false,
         [](const std::string& dir) {
             ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
         },
         "sub", "sub can't create\n", "Is a directory"},
        {"srecord_file_write_error", true, nullptr, "/dev/full",
         "/dev/full can't write\n", "No space left on device"},
        {"binary_write_error", true,
         [](const std::string& dir) {
             // The old out.bin holds the name, and symlink fails on a name that exists.
             ASSERT_EQ(std::remove((dir + "/out.bin").c_str()), 0);
             ASSERT_EQ(symlink("/dev/full", (dir + "/out.bin").c_str()), 0);
         },
         "o.srec", "out.bin can't write\n", "No space left on device"},
    };
    for (const output_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.posix_only && !tool_is_native())
            continue;
        std::string dir = scratch_with_input(walkthrough);
        long long mtime = place_old_outputs(dir);
        if (c.prepare != nullptr)
            c.prepare(dir);
        tool_run run = run_tool(dir, {"in.srec", c.output});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console, host_lines(banner() + "argc=3\n" + c.message));
        if (tool_is_native()) {
            // An empty output name puts the space first, so the name comes out empty as well.
            std::string name(c.message, std::strchr(c.message, ' '));
            std::string action = std::strstr(c.message, "create") != nullptr
                                     ? "create"
                                     : "write";
            std::string expected = "romtidy: error: " + name;
            expected += ": can't " + action + ": ";
            expected += c.reason;
            EXPECT_EQ(run.errors, expected + "\n");
        }
        if (c.prepare == nullptr) {
            expect_old_outputs(dir, mtime);
        } else {
            // Preparation may have replaced out.bin, so only the S-record file is compared.
            EXPECT_EQ(read_file(dir + "/o.srec"), old_srec);
        }
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------

TEST(large_input, sixty_four_mebibytes_in_flat_memory)
{
    // Records of 32 erased bytes from 0x0000 up to 0x7FDF, over and over:
    // the round of them is made once and copied, which matters where the
    // tests run under an emulator.
    const std::string erased(32, '\xFF');
    std::string round;
    for (unsigned address = 0; address < 0x7FE0; address += 32)
        round += record(address, erased);
    std::string input;
    // Whole rounds are added, so the loop can pass the target by less than one round; the reserve
    // allows for that.
    const std::size_t target = 64U << 20;
    input.reserve(target + round.size());
    while (input.size() < target)
        input += round;
    input += walkthrough;
    std::string dir = scratch_with_input(input);
    tool_run big = tool_is_native()
                       ? run_tool_measured(dir, {"in.srec", "o.srec"})
                       : run_tool(dir, {"in.srec", "o.srec"});
    EXPECT_EQ(big.status, 0);
    EXPECT_EQ(big.console, host_lines(banner() + "argc=3\n"));
    std::string bin = walkthrough_bin;
    // The erased records reach 0x7FDF, so the binary is 0x7FE0 bytes long, however early the
    // walkthrough data ends.
    bin += std::string(0x7FE0 - bin.size(), '\xFF');
    EXPECT_EQ(read_file(dir + "/out.bin"), bin);
    EXPECT_EQ(read_file(dir + "/o.srec"), srec_file(bin, 0x0000, 0x7FDF));

    // Without the measured run the peak is -1, which leaves nothing to compare.
    if (!tool_is_native())
        return;
    if (tool_under_node())
        GTEST_SKIP() << "the peak RSS is node's, whose own heap grows with "
                        "what it reads";
    std::string small_dir = scratch_with_input(walkthrough);
    tool_run small = run_tool_measured(small_dir, {"in.srec", "o.srec"});
    RecordProperty("peak_rss_kib_small", std::to_string(small.peak_rss_kib));
    RecordProperty("peak_rss_kib_64mib", std::to_string(big.peak_rss_kib));
    std::printf("peak RSS: %ld KiB on one record, %ld KiB on 64 MiB\n",
                small.peak_rss_kib, big.peak_rss_kib);
    // The small run stands for the tool's fixed cost. The 512 KiB allowed on top is 1/128 of the
    // input, so holding the input in memory would fail here.
    EXPECT_LT(big.peak_rss_kib, small.peak_rss_kib + 512);
}

// Line numbers are 16-bit and wrap: line 40,000 shows as -25536 and line
// 70,001 as 4465.
TEST(large_input, line_numbers_wrap_past_65536_lines)
{
    const std::string first = "S1040100AA50\n";
    const std::string second = "S1040100BB3F\n";
    std::string lines = first;
    for (int line = 2; line < 40000; ++line)
        lines += "S0\n";
    lines += second;
    for (int line = 40001; line <= 70000; ++line)
        lines += "S0\n";
    const std::string expected_warning =
        overlap_block(0x100, 0xAA, 0xBB, "in.srec(-25536) S1040100BB3F");

    std::string dir = scratch_with_input(lines + record(0x0104, "\x05"));
    tool_run run = run_tool(dir, {"in.srec", "o.srec"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console,
              host_lines(banner() + expected_warning + "argc=3\n"));
    // The first value stored at 0x0100 stays, 0xAA and not 0xBB; the gap 0x0101 to 0x0103 reads
    // 0xFF before the byte at 0x0104.
    std::string bin = std::string(0x100, '\xFF') + "\xAA\xFF\xFF\xFF\x05";
    EXPECT_EQ(read_file(dir + "/out.bin"), bin);

    // The bytes 04+02+00+AA make 0xB0, which needs checksum 4F; with 4E the total is 0xFE, the
    // value in the message.
    dir = scratch_with_input(lines + "S1040200AA4E\n");
    run = run_tool(dir, {"in.srec", "o.srec"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, host_lines(banner() + expected_warning +
                                      "CheckSumError line 4465 0xfe\n"));
}

} // namespace
