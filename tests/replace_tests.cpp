// End-to-end tests of how the outputs are replaced: whole or not at all on
// a full disk, when the tool is killed, and when runs race for "out.bin";
// links, permission bits, devices and FIFOs as outputs; and a console that
// can't be written.  POSIX only.
#include <gtest/gtest.h>

#include <grp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <linux/fs.h>
#include <random>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include "expected.hpp"
#include "harness.hpp"

namespace
{

std::string write_input(const std::string& dir)
{
    write_file(dir + "/in.srec", walkthrough);
    return dir;
}

uid_t owner_of(const std::string& path)
{
    struct stat info {
    };
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info.st_uid;
}

mode_t mode_of(const std::string& path)
{
    struct stat info {
    };
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// An input filling the whole image with `value`, as records of 32 bytes.
std::string full_image_input(char value)
{
    std::string input;
    for (unsigned address = 0; address < 0x7FE0; address += 32)
        input += record(address, std::string(32, value));
    return input;
}

std::string full_image(char value)
{
    return std::string(0x7FE0, value);
}

int tries(const char* variable, int fallback)
{
    const char* text = std::getenv(variable);
    return text != nullptr && *text != '\0'
               ? static_cast<int>(std::strtol(text, nullptr, 10))
               : fallback;
}

class replacing : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!tool_is_native())
            GTEST_SKIP() << "POSIX files and signals";
    }
};

// ---------------------------------------------------------------------------
// A full disk: a small tmpfs, filled before the run.

class full_disk : public replacing
{
  protected:
    std::string mount_point;

    void SetUp() override
    {
        replacing::SetUp();
        if (IsSkipped())
            return;
        mount_point = make_scratch_dir();
        if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0,
                  "size=512k,nr_inodes=64") != 0)
            GTEST_SKIP() << "can't mount a tmpfs here (" << std::strerror(errno)
                         << "); run as root to test a "
                         << "full disk";
    }

    void clear()
    {
        for (const auto& entry :
             std::filesystem::directory_iterator(mount_point))
            std::filesystem::remove_all(entry.path());
    }

    // Takes every free inode but `spare`, with empty files.
    void use_inodes(int spare)
    {
        std::vector<std::string> made;
        for (int i = 0;; ++i) {
            std::string name = mount_point + "/inode" + std::to_string(i);
            int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0) {
                ASSERT_EQ(errno, ENOSPC);
                break;
            }
            close(fd);
            made.push_back(name);
        }
        ASSERT_GE(made.size(), static_cast<std::size_t>(spare));
        for (int i = 0; i < spare; ++i) {
            ASSERT_EQ(unlink(made.back().c_str()), 0);
            made.pop_back();
        }
    }
    void TearDown() override
    {
        if (!mount_point.empty())
            (void)umount2(mount_point.c_str(), MNT_DETACH);
    }

    // Fills the tmpfs to the last byte.
    void fill()
    {
        std::FILE* f = std::fopen((mount_point + "/filler").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        (void)std::setvbuf(f, nullptr, _IONBF, 0);
        const std::string chunk(4096, 'x');
        while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
        }
        while (std::fwrite("x", 1, 1, f) == 1) {
        }
        (void)std::fclose(f);
    }
};

TEST_F(full_disk, old_outputs_kept_whole)
{
    const std::string input = full_image_input('\x11');
    struct disk_case {
        const char* name;
        bool srec_elsewhere; // the S-record file on a disk with room
        bool output_is_input;
        const char* failing; // the name in the message
    } cases[] = {
        {"srecord_file_on_full_disk", false, false, "o.srec"},
        {"binary_on_full_disk", true, false, "out.bin"},
        {"output_named_like_input", false, true, "in.srec"},
    };
    for (const disk_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        std::string other = make_scratch_dir();
        std::string srec_dir = c.srec_elsewhere ? other : mount_point;
        write_file(mount_point + "/in.srec", input);
        write_file(srec_dir + "/o.srec", old_srec);
        write_file(mount_point + "/out.bin", old_bin);
        fill();
        std::string output = c.output_is_input  ? "in.srec"
                             : c.srec_elsewhere ? other + "/o.srec"
                                                : "o.srec";
        tool_run run = run_tool(mount_point, {"in.srec", output});
        EXPECT_EQ(run.status, 1);
        std::string shown =
            std::string(c.failing) == "o.srec" && c.srec_elsewhere ? output
                                                                   : c.failing;
        EXPECT_EQ(run.console,
                  banner() + "argc=3\n" + shown + " can't write\n");
        EXPECT_EQ(run.errors, "romtidy: error: " + shown +
                                  ": can't write: No space left on device\n");
        EXPECT_EQ(read_file(mount_point + "/in.srec"), input);
        EXPECT_EQ(read_file(srec_dir + "/o.srec"), old_srec);
        EXPECT_EQ(read_file(mount_point + "/out.bin"), old_bin);
        EXPECT_EQ(temporaries(mount_point), std::vector<std::string>{});
        EXPECT_EQ(temporaries(other), std::vector<std::string>{});
    }
}

// Room for the data but no inode for a temporary file: the old outputs stay
// as they were, and nothing is written in place.
TEST_F(full_disk, no_free_inodes)
{
    struct inode_case {
        const char* name;
        int spare; // inodes left free for the run
        const char* failing;
    } cases[] = {
        {"none_for_either_temporary", 0, "o.srec"},
        {"none_for_the_second_temporary", 1, "out.bin"},
    };
    for (const inode_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        write_file(mount_point + "/in.srec", walkthrough);
        place_old_outputs(mount_point);
        use_inodes(c.spare);
        tool_run run = run_tool(mount_point, {"in.srec", "o.srec"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console,
                  banner() + "argc=3\n" + c.failing + " can't create\n");
        EXPECT_EQ(run.errors, std::string("romtidy: error: ") + c.failing +
                                  ": can't create: No space left on device\n");
        expect_old_outputs(mount_point);
        EXPECT_EQ(temporaries(mount_point), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------
// A file-size limit (ulimit -f) that the outputs pass: the write past it
// fails, the run ends with the reason rather than by SIGXFSZ, and every
// file is as it was.

// The tool with its files limited to `limit` bytes (none when it is
// RLIM_INFINITY) and, when asked, standard error closed.
tool_run run_limited(const std::string& dir,
                     const std::vector<std::string>& args, rlim_t limit,
                     bool errors_closed = false)
{
    return run_tool_prepared(dir, args, [limit, errors_closed] {
        rlimit file_size{limit, limit};
        if (limit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &file_size) != 0)
            _exit(125);
        if (errors_closed)
            (void)close(STDERR_FILENO);
    });
}

// Second names for both old outputs, so that both are written in place.
void link_outputs(const std::string& dir)
{
    const char* const names[][2] = {{"/o.srec", "/o.link"},
                                    {"/out.bin", "/out.link"}};
    for (const auto& name : names) {
        std::string second = dir + name[1];
        (void)unlink(second.c_str());
        ASSERT_EQ(link((dir + name[0]).c_str(), second.c_str()), 0) << name[0];
    }
}

// Both old outputs and their second names as they were before the run.
void expect_old_linked_outputs(const std::string& dir)
{
    expect_old_outputs(dir);
    EXPECT_EQ(read_file(dir + "/o.link"), old_srec);
    EXPECT_EQ(read_file(dir + "/out.link"), old_bin);
    struct stat info {
    };
    ASSERT_EQ(stat((dir + "/o.srec").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, static_cast<off_t>(old_srec.size()));
    EXPECT_EQ(info.st_nlink, 2U);
    ASSERT_EQ(stat((dir + "/out.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, static_cast<off_t>(old_bin.size()));
    EXPECT_EQ(info.st_nlink, 2U);
}

TEST_F(replacing, file_size_limit_on_every_path)
{
    // A full image: an S-record file of about 75 KiB, a binary of 32 KiB.
    const std::string input = full_image_input('\x55');
    constexpr rlim_t below_both = rlim_t{16} * 1024;
    constexpr rlim_t below_srec = rlim_t{48} * 1024;
    struct limit_case {
        const char* name;
        const char* output; // the S-record file's name
        bool old_outputs;   // o.srec and out.bin there before the run
        bool linked;        // ... each with a second name: written in place
        rlim_t limit;
        const char* failing;
    } cases[] = {
        {"new_files", "o.srec", false, false, below_both, "o.srec"},
        {"existing_files", "o.srec", true, false, below_both, "o.srec"},
        {"new_binary", "/dev/null", false, false, below_both, "out.bin"},
        {"existing_binary", "/dev/null", true, false, below_both, "out.bin"},
        {"both_in_place", "o.srec", true, true, below_both, "o.srec"},
        {"binary_in_place", "/dev/null", true, true, below_both, "out.bin"},
        // Added to after the console's text, once the binary's temporary
        // is whole.
        {"console_file", "/dev/stdout", true, false, below_srec, "/dev/stdout"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_scratch_dir();
        write_file(dir + "/in.srec", input);
        if (c.old_outputs)
            place_old_outputs(dir);
        if (c.linked)
            link_outputs(dir);
        const std::vector<std::string> before = entries(dir);
        tool_run run = run_limited(dir, {"in.srec", c.output}, c.limit);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 1);
        std::string why = std::string("romtidy: error: ") + c.failing +
                          ": can't write: File too large\n";
        const std::string head = banner() + "argc=3\n";
        const std::string said = std::string(c.failing) + " can't write\n";
        if (std::strcmp(c.output, "/dev/stdout") == 0) {
            // The console is the file that the S-record text went to, up
            // to the limit, which the console's own reason can't pass.
            EXPECT_EQ(run.errors, why +
                                      "romtidy: error: standard output: can't "
                                      "write: File too large\n");
            EXPECT_EQ(run.console.compare(0, head.size(), head), 0);
            EXPECT_EQ(run.console.size(), below_srec);
            EXPECT_EQ(run.console.substr(head.size(), 8), "S00E0000");
        } else {
            EXPECT_EQ(run.errors, why);
            EXPECT_EQ(run.console, head + said);
        }
        // Nothing made, no temporary left.
        EXPECT_EQ(entries(dir), before);
        EXPECT_EQ(read_file(dir + "/in.srec"), input);
        if (c.linked)
            expect_old_linked_outputs(dir);
        else if (c.old_outputs)
            expect_old_outputs(dir);
    }
}

// The console's own file opened for appending (>>): the S-record text
// reaches the limit, and so does the console's reason after it; neither
// write ends the run by SIGXFSZ.
TEST_F(replacing, file_size_limit_on_an_appended_console_file)
{
    std::string dir = make_scratch_dir();
    write_file(dir + "/in.srec", full_image_input('\x57'));
    place_old_outputs(dir);
    tool_run run = run_tool_prepared(dir, {"in.srec", "/dev/stdout"}, [] {
        rlimit file_size{rlim_t{48} * 1024, rlim_t{48} * 1024};
        int flags = fcntl(STDOUT_FILENO, F_GETFL);
        if (setrlimit(RLIMIT_FSIZE, &file_size) != 0 || flags < 0 ||
            fcntl(STDOUT_FILENO, F_SETFL, flags | O_APPEND) != 0)
            _exit(125);
    });
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.errors.rfind(
            "romtidy: error: /dev/stdout: can't write: File too large\n", 0),
        0U)
        << run.errors;
    expect_old_outputs(dir);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// With standard error closed, the system gives descriptor 2 to the next
// file opened; the reason for a failure must reach no output all the same.
TEST_F(replacing, closed_standard_error_reaches_no_output)
{
    struct closed_case {
        const char* name;
        bool binary_on_full_device; // out.bin a link to /dev/full
        rlim_t limit;
        const char* failing;
    } cases[] = {
        {"both_in_place_past_the_limit", false, 16384, "o.srec"},
        // The device is written first, so that the file in place is not.
        {"in_place_beside_a_full_device", true, RLIM_INFINITY, "out.bin"},
    };
    for (const closed_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = make_scratch_dir();
        write_file(dir + "/in.srec", full_image_input('\x56'));
        place_old_outputs(dir);
        link_outputs(dir);
        if (c.binary_on_full_device) {
            ASSERT_EQ(unlink((dir + "/out.bin").c_str()), 0);
            ASSERT_EQ(symlink("/dev/full", (dir + "/out.bin").c_str()), 0);
        }
        tool_run run = run_limited(dir, {"in.srec", "o.srec"}, c.limit, true);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console,
                  banner() + "argc=3\n" + c.failing + " can't write\n");
        EXPECT_EQ(run.errors, "");
        if (c.binary_on_full_device) {
            EXPECT_EQ(read_file(dir + "/o.srec"), old_srec);
            EXPECT_EQ(read_file(dir + "/o.link"), old_srec);
        } else {
            expect_old_linked_outputs(dir);
        }
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------
// Killed at a random moment: each output is its complete old or complete
// new self, and SIGTERM leaves no temporary file behind.

TEST_F(replacing, killed_at_random_moments)
{
    if (tool_under_node())
        GTEST_SKIP() << "node takes the signals: the program can't hold "
                        "them back or clean up before one ends it";
    // Warnings for every byte of every record after the first pass make the
    // run long enough to be hit anywhere.
    std::string input = full_image_input('\x22');
    for (int pass = 0; pass < 8; ++pass)
        input += full_image_input('\x33');
    const std::string dir = make_scratch_dir();
    write_file(dir + "/in.srec", input);
    tool_run clean = run_tool(dir, {"in.srec", "o.srec"});
    ASSERT_EQ(clean.status, 0);
    const std::string new_srec = *read_file(dir + "/o.srec");
    const std::string new_bin = *read_file(dir + "/out.bin");

    // Delays spread over a whole run, start-up and the end included.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        int status = 0;
        (void)waitpid(start_tool(dir, {"in.srec", "o.srec"}), &status, 0);
    }
    auto duration = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count() /
                    5;
    // The same delays every time, so that a failure can be repeated.
    std::mt19937 random(12345); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<long> delay(0, duration * 11 / 10);
    const int count = tries("ROMTIDY_KILL_TRIES", 100);
    for (int sig : {SIGKILL, SIGTERM}) {
        int new_files = 0;
        int old_files = 0;
        int finished = 0;
        for (int i = 0; i < count; ++i) {
            place_old_outputs(dir);
            pid_t pid = start_tool(dir, {"in.srec", "o.srec"});
            std::this_thread::sleep_for(
                std::chrono::microseconds(delay(random)));
            (void)kill(pid, sig);
            int status = 0;
            (void)waitpid(pid, &status, 0);
            finished += WIFEXITED(status) ? 1 : 0;
            std::string srec = read_file(dir + "/o.srec").value_or("missing");
            std::string bin = read_file(dir + "/out.bin").value_or("missing");
            ASSERT_TRUE(srec == old_srec || srec == new_srec) << i;
            ASSERT_TRUE(bin == old_bin || bin == new_bin) << i;
            // The S-record file is put in place first.
            ASSERT_FALSE(bin == new_bin && srec == old_srec) << i;
            new_files += static_cast<int>(srec == new_srec) +
                         static_cast<int>(bin == new_bin);
            old_files += static_cast<int>(srec == old_srec) +
                         static_cast<int>(bin == old_bin);
            if (sig == SIGTERM) {
                ASSERT_EQ(temporaries(dir), std::vector<std::string>{}) << i;
            }
            for (const std::string& name : temporaries(dir))
                std::filesystem::remove(std::filesystem::path(dir) / name);
        }
        std::printf("signal %d: %d tries, %d finished first; files: %d new, "
                    "%d old, none torn\n",
                    sig, count, finished, new_files, old_files);
    }
}

// ---------------------------------------------------------------------------
// A signal before each file system call of a run, traced: after any signal but
// SIGKILL both files are one run's, old or new, and no temporary is left.
// SIGKILL may leave a temporary, and between the two renames the new
// S-record file beside the old binary, but nothing else.  Each sweep has
// one point where the run takes: before it a signal leaves the old pair,
// from it on the new one.

// Every signal whose default action ends a process, SIGKILL aside, the
// two that the C library keeps for threads (32 and 33) among them, and
// SIGXFSZ: only the one that the file-size limit sends with a write is
// dropped, so that the limit fails the write instead.
std::vector<int> ending_signals()
{
    std::vector<int> list;
    for (int s = 1; s <= SIGRTMAX; ++s) {
        switch (s) {
        case SIGKILL:
        case SIGSTOP:
        case SIGCHLD:
        case SIGCONT:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGURG:
        case SIGWINCH:
            continue;
        default:
            list.push_back(s);
        }
    }
    return list;
}

class traced : public replacing
{
  protected:
    std::string dir;
    long calls = 0;

    void SetUp() override
    {
        replacing::SetUp();
        if (IsSkipped())
            return;
        if (tool_under_node())
            GTEST_SKIP() << "node takes the signals: the program can't hold "
                            "them back or clean up before one ends it";
        dir = write_input(make_scratch_dir());
        tool_run run{};
        if (!run_with([](long) { return 0; }, &run))
            GTEST_SKIP() << "the tool can't be traced here";
        ASSERT_EQ(run.status, 0) << run.errors;
        ASSERT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
        ASSERT_GT(calls, 0);
    }

    // A traced run over the old outputs; the number of its file calls goes
    // to `calls`.
    bool run_with(const std::function<int(long)>& at_call, tool_run* run)
    {
        place_old_outputs(dir);
        return run_tool_traced(dir, {"in.srec", "o.srec"}, at_call, run,
                               &calls);
    }

    tool_run run_with(const std::function<int(long)>& at_call)
    {
        long all = calls;
        tool_run run{};
        EXPECT_TRUE(run_with(at_call, &run));
        calls = all;
        return run;
    }
};

// Every signal that would end the tool, sent while both temporaries exist,
// removes them and changes no file.
TEST_F(traced, every_ending_signal_removes_the_temporaries)
{
    for (int sig : ending_signals()) {
#if defined(ROMTIDY_TOOL_SANITIZED)
        // The sanitizers handle these themselves, and the tool leaves a
        // signal that has a handler to that handler.
        if (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE)
            continue;
#endif
        SCOPED_TRACE("signal " + std::to_string(sig) + " (" + strsignal(sig) +
                     ")");
        bool sent = false;
        tool_run run = run_with([&](long) {
            if (sent || temporaries(dir).size() != 2)
                return 0;
            sent = true;
            return sig;
        });
        EXPECT_TRUE(sent);
        EXPECT_EQ(run.signal, sig);
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
        expect_old_outputs(dir);
        for (const std::string& name : temporaries(dir))
            std::filesystem::remove(std::filesystem::path(dir) / name);
    }
}

// A scene of the sweep: the old outputs, the signals sent, and whether each
// output has a second name that must follow it.
struct sweep_scene {
    const char* name;
    std::vector<int> signals;
    std::string old_srec;
    bool linked;
};

void PrintTo(const sweep_scene& c, std::ostream* out)
{
    *out << c.name;
}

const sweep_scene sweep_scenes[] = {
    // Both outputs replaced, SIGKILL among the signals.
    {"replaced", {SIGINT, SIGTERM, SIGHUP, SIGKILL}, old_srec, false},
    // Both outputs written in place, each having a second name.  The
    // S-record file's old bytes are longer than its new ones and the
    // binary's shorter, so that a run that finishes both cuts a file and
    // makes one grow.
    {"in_place",
     {SIGINT, SIGTERM, SIGHUP},
     std::string(walkthrough_srec.size() + 100, 'o'),
     true},
};

class traced_sweep : public traced,
                     public testing::WithParamInterface<sweep_scene>
{
  protected:
    // A traced run over the scene's old outputs that sends `sig` before
    // file call `at`; the number of its file calls goes to `count`.
    tool_run sweep_run(int sig, long at, long* count)
    {
        const sweep_scene& scene = GetParam();
        write_file(dir + "/o.srec", scene.old_srec);
        write_file(dir + "/out.bin", old_bin);
        if (scene.linked)
            link_outputs(dir);
        tool_run run{};
        EXPECT_TRUE(run_tool_traced(
            dir, {"in.srec", "o.srec"},
            [&](long call) { return call == at ? sig : 0; }, &run, count));
        return run;
    }
};

TEST_P(traced_sweep, signal_before_every_file_call)
{
    const sweep_scene& scene = GetParam();
    ASSERT_LT(old_bin.size(), walkthrough_bin.size());
    long all = 0;
    tool_run clean = sweep_run(0, 0, &all);
    ASSERT_EQ(clean.status, 0) << clean.errors;
    ASSERT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
    ASSERT_EQ(read_file(dir + "/out.bin"), walkthrough_bin);
    ASSERT_GT(all, 0);
    // The point where the run takes, the same for every signal it holds.
    long held_takes_at = 0;
    for (int sig : scene.signals) {
        // The first call whose signal leaves each output new.
        long srec_new_from = 0;
        long bin_new_from = 0;
        for (long at = 1; at <= all; ++at) {
            SCOPED_TRACE("signal " + std::to_string(sig) + " before call " +
                         std::to_string(at) + " of " + std::to_string(all));
            long count = 0;
            tool_run run = sweep_run(sig, at, &count);
            std::string srec = read_file(dir + "/o.srec").value_or("missing");
            std::string bin = read_file(dir + "/out.bin").value_or("missing");
            const bool srec_new = srec == walkthrough_srec;
            const bool bin_new = bin == walkthrough_bin;
            ASSERT_TRUE(srec_new || srec == scene.old_srec);
            ASSERT_TRUE(bin_new || bin == old_bin);
            if (scene.linked) {
                ASSERT_EQ(read_file(dir + "/o.link"), srec);
                ASSERT_EQ(read_file(dir + "/out.link"), bin);
            }
            // The S-record file is put in place first.
            ASSERT_FALSE(bin_new && !srec_new);
            if (sig != SIGKILL) {
                ASSERT_EQ(srec_new, bin_new);
                ASSERT_EQ(temporaries(dir), std::vector<std::string>{});
            }
            // A run that says it succeeded left the new pair; any other
            // is ended by the signal, after the renames all the same.
            ASSERT_TRUE(run.status == 0 || run.signal == sig)
                << run.status << " " << run.signal;
            ASSERT_TRUE(run.status != 0 || bin_new);
            // No output goes back to old after a signal one call earlier
            // left it new.
            ASSERT_TRUE(srec_new_from == 0 || srec_new);
            ASSERT_TRUE(bin_new_from == 0 || bin_new);
            if (srec_new && srec_new_from == 0)
                srec_new_from = at;
            if (bin_new && bin_new_from == 0)
                bin_new_from = at;
            for (const std::string& name : temporaries(dir))
                std::filesystem::remove(std::filesystem::path(dir) / name);
        }
        // Both sides reached: a signal before the first call ends the run
        // with the old pair, one before the last comes after the renames.
        EXPECT_GT(srec_new_from, 1) << "signal " << sig;
        EXPECT_GE(bin_new_from, srec_new_from) << "signal " << sig;
        EXPECT_NE(bin_new_from, 0) << "signal " << sig;
        if (sig != SIGKILL) {
            if (held_takes_at == 0)
                held_takes_at = bin_new_from;
            EXPECT_EQ(bin_new_from, held_takes_at) << "signal " << sig;
        }
        std::printf("%s, signal %d before each of %ld calls: the old pair "
                    "before call %ld, the new one from call %ld\n",
                    scene.name, sig, all, srec_new_from, bin_new_from);
    }
}

INSTANTIATE_TEST_SUITE_P(scenes, traced_sweep, testing::ValuesIn(sweep_scenes),
                         [](const testing::TestParamInfo<sweep_scene>& param) {
                             return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// Sixteen runs at once in one directory, each with its own input and
// output name and all with the same out.bin.

TEST_F(replacing, concurrent_runs_leave_one_whole_binary)
{
    constexpr int runs = 16;
    const std::string dir = make_scratch_dir();
    std::vector<std::string> images;
    for (int i = 0; i < runs; ++i) {
        char value = static_cast<char>(0x40 + i);
        write_file(dir + "/in" + std::to_string(i) + ".srec",
                   full_image_input(value));
        images.push_back(full_image(value));
    }
    const int rounds = tries("ROMTIDY_CONCURRENT_ROUNDS", 20);
    std::vector<int> winners(runs, 0);
    for (int round = 0; round < rounds; ++round) {
        std::vector<tool_process> started;
        started.reserve(runs);
        for (int i = 0; i < runs; ++i)
            started.push_back(
                start_tool_prepared(dir,
                                    {"in" + std::to_string(i) + ".srec",
                                     "o" + std::to_string(i) + ".srec"},
                                    [] {}));
        for (const tool_process& process : started) {
            tool_run run;
            (void)finish_tool(process, &run, -1);
            ASSERT_EQ(run.status, 0) << "round " << round << ": " << run.errors;
        }
        std::string bin = read_file(dir + "/out.bin").value_or("");
        auto found = std::find(images.begin(), images.end(), bin);
        ASSERT_NE(found, images.end()) << "round " << round << ": torn out.bin";
        ++winners[static_cast<std::size_t>(found - images.begin())];
        for (int i = 0; i < runs; ++i)
            ASSERT_EQ(
                read_file(dir + "/o" + std::to_string(i) + ".srec"),
                srec_file(images[static_cast<std::size_t>(i)], 0, 0x7FDF));
        ASSERT_EQ(temporaries(dir), std::vector<std::string>{});
    }
    std::printf("%d rounds of %d runs: out.bin always one run's whole image\n",
                rounds, runs);
}

// ---------------------------------------------------------------------------

TEST_F(replacing, symbolic_link_stays_and_its_target_is_replaced)
{
    std::string dir = write_input(make_scratch_dir());
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0700), 0);
    write_file(dir + "/real/target.srec", old_srec);
    ASSERT_EQ(symlink("real/target.srec", (dir + "/o.srec").c_str()), 0);
    ASSERT_EQ(symlink("dangling.bin", (dir + "/out.bin").c_str()), 0);
    tool_run run = run_tool(dir, {"in.srec", "o.srec"});
    EXPECT_EQ(run.status, 0);
    struct stat info {
    };
    ASSERT_EQ(lstat((dir + "/o.srec").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read_file(dir + "/real/target.srec"), walkthrough_srec);
    ASSERT_EQ(lstat((dir + "/out.bin").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read_file(dir + "/dangling.bin"), walkthrough_bin);
    EXPECT_EQ(temporaries(dir + "/real"), std::vector<std::string>{});
}

// Every name under `dir`, directories too, as paths relative to it, sorted.
std::vector<std::string> all_names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(entry.path().lexically_relative(dir).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

// A relative link is relative to the directory that holds it, not to the
// current one: its target there is replaced, the link stays, and nothing
// is made anywhere else.
TEST_F(replacing, relative_link_in_a_subdirectory)
{
    struct link_case {
        const char* name;
        const char* link; // sub/o.srec's text
        const char* target;
    } cases[] = {
        {"beside_the_link", "t.srec", "sub/t.srec"},
        {"into_another_directory", "../other/t.srec", "other/t.srec"},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = write_input(make_scratch_dir());
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir + "/other").c_str(), 0700), 0);
        write_file(dir + "/" + c.target, old_srec);
        ASSERT_EQ(symlink(c.link, (dir + "/sub/o.srec").c_str()), 0);
        std::vector<std::string> expected = {"in.srec", "other",      "out.bin",
                                             "sub",     "sub/o.srec", c.target};
        std::sort(expected.begin(), expected.end());
        tool_run run = run_tool(dir, {"in.srec", "sub/o.srec"});
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(read_file(dir + "/" + c.target), walkthrough_srec);
        std::error_code error;
        EXPECT_EQ(std::filesystem::read_symlink(dir + "/sub/o.srec", error),
                  c.link);
        EXPECT_EQ(all_names(dir), expected);
    }
}

TEST_F(replacing, permission_bits_kept_or_given_by_the_umask)
{
    std::string dir = write_input(make_scratch_dir());
    write_file(dir + "/o.srec", old_srec);
    ASSERT_EQ(chmod((dir + "/o.srec").c_str(), 0640), 0);
    // A new file gets what creating it gives: 0666 less the umask.
    tool_run run = run_tool(dir, {"in.srec", "o.srec"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(mode_of(dir + "/o.srec"), 0640U);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(mode_of(dir + "/out.bin"), 0666U & ~mask);
    EXPECT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
}

// A FIFO nobody reads keeps its writer waiting for ever: signals are let in
// meanwhile, and one that ends the run removes the temporary first.
TEST_F(replacing, signal_while_a_fifo_waits_for_its_reader)
{
    if (tool_under_node())
        GTEST_SKIP() << "node takes the signals: the program can't hold "
                        "them back or clean up before one ends it";
    std::string dir = write_input(make_scratch_dir());
    write_file(dir + "/o.srec", old_srec);
    ASSERT_EQ(mkfifo((dir + "/out.bin").c_str(), 0600), 0);
    pid_t pid = start_tool(dir, {"in.srec", "o.srec"});
    // The S-record file's temporary is there once the FIFO is being opened.
    for (int i = 0; i < 500 && temporaries(dir).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(temporaries(dir).size(), 1U);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)kill(pid, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        // Held back for good: let the tool finish, and fail.
        int reader = open((dir + "/out.bin").c_str(), O_RDONLY | O_NONBLOCK);
        (void)waitpid(pid, &status, 0);
        if (reader >= 0)
            close(reader);
        FAIL() << "SIGTERM was not taken while the FIFO waited";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    EXPECT_EQ(read_file(dir + "/o.srec"), old_srec);
}

// Whether the process `pid` sleeps: waits in a call.
bool sleeping(pid_t pid)
{
    std::string stat =
        read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
    std::string::size_type end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() &&
           stat[end + 2] == 'S';
}

// Standard output a pipe that nobody reads, named as the output: the
// S-record text fills it and the write waits for ever.  A signal meanwhile
// ends the run by that signal, the binary's temporary removed first.
TEST_F(replacing, signal_while_standard_output_pipe_is_full)
{
    if (tool_under_node())
        GTEST_SKIP() << "node takes the signals: the program can't hold "
                        "them back or clean up before one ends it";
    std::string dir = make_scratch_dir();
    // About 75 KiB of S-records: more than a pipe holds.
    write_file(dir + "/in.srec", full_image_input('\x66'));
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        write_file(dir + "/out.bin", old_bin);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        const int writer = ends[1];
        tool_process tool =
            start_tool_prepared(dir, {"in.srec", "/dev/stdout"}, [writer] {
                if (dup2(writer, STDOUT_FILENO) < 0)
                    _exit(125);
            });
        close(ends[1]);
        // Full: half the pipe's room taken or more, and the tool asleep.
        const int room = fcntl(ends[0], F_GETPIPE_SZ);
        bool full = false;
        for (int i = 0; i < 2500 && !full; ++i) {
            int queued = 0;
            full = ioctl(ends[0], FIONREAD, &queued) == 0 &&
                   queued >= room / 2 && sleeping(tool.pid);
            if (!full)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(full);
        (void)kill(tool.pid, sig);
        tool_run run{};
        EXPECT_TRUE(finish_tool(tool, &run, 1000))
            << "still running a second after the signal";
        close(ends[0]);
        EXPECT_EQ(run.signal, sig);
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
        EXPECT_EQ(read_file(dir + "/out.bin"), old_bin);
        for (const std::string& name : temporaries(dir))
            std::filesystem::remove(std::filesystem::path(dir) / name);
    }
}

// A signal from another process while the input, a FIFO, waits for more:
// it ends the run by that signal with nothing changed, SIGXFSZ as any
// other (only the one the file-size limit sends with a write is dropped).
TEST_F(replacing, signal_while_the_input_waits)
{
    if (tool_under_node())
        GTEST_SKIP() << "node takes the signals: the program can't hold "
                        "them back or clean up before one ends it";
    std::string dir = make_scratch_dir();
    ASSERT_EQ(mkfifo((dir + "/in.srec").c_str(), 0600), 0);
    const std::string half = walkthrough.substr(0, walkthrough.size() / 2);
    for (int sig : {SIGXFSZ, SIGUSR1, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        place_old_outputs(dir);
        tool_process tool =
            start_tool_prepared(dir, {"in.srec", "o.srec"}, [] {});
        int writer = open((dir + "/in.srec").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, half.data(), half.size()),
                  static_cast<ssize_t>(half.size()));
        bool waiting = false;
        for (int i = 0; i < 2500 && !waiting; ++i) {
            waiting = sleeping(tool.pid);
            if (!waiting)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(waiting);
        (void)kill(tool.pid, sig);
        // Should the signal be thrown away, the run ends by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        close(writer);
        tool_run run{};
        EXPECT_TRUE(finish_tool(tool, &run, 2000));
        EXPECT_EQ(run.signal, sig) << run.status << run.errors;
        expect_old_outputs(dir);
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
}

// A signal that the caller blocked and left pending is the caller's
// business: the run neither takes it nor stops for it.
TEST_F(replacing, signal_blocked_and_pending_from_the_start)
{
    if (tool_under_node())
        GTEST_SKIP() << "node unblocks every signal at start, so a pending "
                        "one ends it before the program runs";
    for (bool in_place : {false, true})
        for (int sig : {SIGUSR1, SIGTERM}) {
            SCOPED_TRACE(std::string(in_place ? "in place, " : "replaced, ") +
                         strsignal(sig));
            std::string dir = write_input(make_scratch_dir());
            place_old_outputs(dir);
            if (in_place)
                link_outputs(dir);
            tool_run run = run_tool_prepared(dir, {"in.srec", "o.srec"}, [sig] {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, sig);
                if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0 ||
                    raise(sig) != 0)
                    _exit(125);
            });
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
            EXPECT_EQ(read_file(dir + "/out.bin"), walkthrough_bin);
            if (in_place) {
                EXPECT_EQ(read_file(dir + "/o.link"), walkthrough_srec);
                EXPECT_EQ(read_file(dir + "/out.link"), walkthrough_bin);
            }
            EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
        }
}

TEST_F(replacing, fifo_and_standard_output_written_directly)
{
    std::string dir = write_input(make_scratch_dir());
    ASSERT_EQ(mkfifo((dir + "/o.fifo").c_str(), 0600), 0);
    std::string from_fifo;
    std::thread reader(
        [&] { from_fifo = read_file(dir + "/o.fifo").value_or(""); });
    tool_run run = run_tool(dir, {"in.srec", "o.fifo"});
    // Should the tool not have opened the FIFO, this lets the reader go.
    int release = open((dir + "/o.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0)
        close(release);
    reader.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(from_fifo, walkthrough_srec);
    EXPECT_EQ(read_file(dir + "/out.bin"), walkthrough_bin);

    // The console's own lines come first, then the S-record file.
    run = run_tool(dir, {"in.srec", "/dev/stdout"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, banner() + "argc=3\n" + walkthrough_srec);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// OUTPUT out.bin when out.bin is standard output's own file: the console's
// text, then the binary, and no S-record file between them.
TEST_F(replacing, out_bin_that_is_standard_output_s_file)
{
    std::string dir = write_input(make_scratch_dir());
    std::string out = dir + "/out.bin";
    int console = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // cppcheck-suppress resourceLeak ; nothing is open when this fails
    ASSERT_GE(console, 0);
    tool_run run = run_tool_console_to(dir, {"in.srec", "out.bin"}, console);
    close(console);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(out), banner() + "argc=3\n" + walkthrough_bin);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// A read lease that another process holds on the output: a plain open for
// writing waits until the holder, told of it, gives the lease up; so does
// the tool, which then finishes.
TEST_F(replacing, waits_for_a_lease_to_be_broken)
{
    std::string dir = write_input(make_scratch_dir());
    place_old_outputs(dir);
    // The notice of the break, taken here rather than by a handler.
    sigset_t notice;
    sigemptyset(&notice);
    sigaddset(&notice, SIGIO);
    sigset_t mask_before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &notice, &mask_before), 0);
    auto restore_mask = [&] {
        timespec none{0, 0};
        while (sigtimedwait(&notice, nullptr, &none) > 0) {
        }
        (void)pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    };
    int held = open((dir + "/o.srec").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (fcntl(held, F_SETLEASE, F_RDLCK) != 0) {
        int reason = errno;
        close(held);
        restore_mask();
        GTEST_SKIP() << "no leases here (" << std::strerror(reason) << ")";
    }
    tool_process tool =
        start_tool_prepared(dir, {"in.srec", "o.srec"}, [&mask_before] {
            (void)sigprocmask(SIG_SETMASK, &mask_before, nullptr);
        });
    // Bounds generous enough for a loaded machine under the sanitizers;
    // a passing run waits only as long as the tool takes.
    timespec bound{30, 0};
    int told = sigtimedwait(&notice, nullptr, &bound);
    // Told, the holder looks for the tool asleep in its open, not ended.
    bool waiting = false;
    bool ended_early = false;
    for (int i = 0; i < 1000 && !waiting && !ended_early; ++i) {
        siginfo_t state{};
        ended_early = waitid(P_PID, static_cast<id_t>(tool.pid), &state,
                             WEXITED | WNOHANG | WNOWAIT) == 0 &&
                      state.si_pid != 0;
        waiting = !ended_early && sleeping(tool.pid);
        if (!waiting && !ended_early)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    (void)fcntl(held, F_SETLEASE, F_UNLCK);
    close(held);
    tool_run run{};
    bool ended = finish_tool(tool, &run, 30000);
    restore_mask();
    EXPECT_EQ(told, SIGIO) << "no notice of the lease's break";
    EXPECT_TRUE(waiting) << "the tool did not wait for the lease";
    EXPECT_TRUE(ended);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
    EXPECT_EQ(read_file(dir + "/out.bin"), walkthrough_bin);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// A descriptor's file named as the output: the file itself is written in
// place, so that the caller's descriptor sees the new bytes.
TEST_F(replacing, descriptor_named_as_the_output)
{
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        SCOPED_TRACE(prefix);
        std::string dir = write_input(make_scratch_dir());
        place_old_outputs(dir);
        const std::string path = dir + "/o.srec";
        // Without O_CLOEXEC: the tool inherits it.
        int fd = open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        struct stat before {
        };
        ASSERT_EQ(fstat(fd, &before), 0);
        tool_run run = run_tool(dir, {"in.srec", prefix + std::to_string(fd)});
        std::string seen(walkthrough_srec.size() + old_srec.size(), '\0');
        ssize_t n = pread(fd, seen.data(), seen.size(), 0);
        seen.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        struct stat held {
        };
        EXPECT_EQ(fstat(fd, &held), 0);
        close(fd);
        EXPECT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(seen, walkthrough_srec);
        EXPECT_EQ(held.st_size, static_cast<off_t>(walkthrough_srec.size()));
        struct stat after {
        };
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(read_file(dir + "/out.bin"), walkthrough_bin);
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
}

// A descriptor's link whose file system the system won't tell (statfs
// failing, by strace's fault injection) is refused: taken for a plain link,
// its file would be replaced, and the descriptor would not see the bytes.
TEST_F(replacing, descriptor_link_refused_when_statfs_fails)
{
    const char* tool = std::getenv("ROMTIDY_TOOL");
    if (tool_under_node() || !tool_is_native() ||
        !std::string(ROMTIDY_LAUNCHER).empty())
        GTEST_SKIP() << "strace runs only the native tool here";
    // The shell gives strace its redirections and the descriptor 3.
    // NOLINTNEXTLINE(cert-env33-c)
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace";
    std::string dir = write_input(make_scratch_dir());
    place_old_outputs(dir);
    std::string command =
        "cd '" + dir +
        "' && ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null "
        "-e inject=statfs,fstatfs:error=EIO '" +
        (tool != nullptr && *tool != '\0' ? tool : ROMTIDY_TOOL) +
        "' in.srec /dev/fd/3 3<>o.srec >console.txt 2>errors.txt";
    int status = std::system(command.c_str()); // NOLINT(cert-env33-c)
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(read_file(dir + "/errors.txt"),
              "romtidy: error: /dev/fd/3: can't create: Input/output error\n");
    expect_old_outputs(dir);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// What a plain open keeps, the replacement keeps too.

TEST_F(replacing, mount_point_written_in_place)
{
    std::string dir = write_input(make_scratch_dir());
    std::string source = make_scratch_dir() + "/mounted.bin";
    write_file(source, old_bin);
    write_file(dir + "/out.bin", "");
    if (mount(source.c_str(), (dir + "/out.bin").c_str(), nullptr, MS_BIND,
              nullptr) != 0)
        GTEST_SKIP() << "can't bind-mount a file here (" << std::strerror(errno)
                     << ")";
    write_file(dir + "/o.srec", old_srec);
    tool_run run = run_tool(dir, {"in.srec", "o.srec"});
    (void)umount2((dir + "/out.bin").c_str(), MNT_DETACH);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(source), walkthrough_bin);
    EXPECT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

bool set_append_only(const std::string& dir, bool on)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    set = set && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    int reason = errno;
    close(fd);
    errno = reason;
    return set;
}

// A directory that takes new names but no renames: an existing output is
// written in place, a new one refused, and nothing is left behind.
TEST_F(replacing, append_only_directory)
{
    if (tool_under_node())
        GTEST_SKIP() << "node has no statx: the program can't tell an "
                        "append-only directory";
    std::string dir = write_input(make_scratch_dir());
    place_old_outputs(dir);
    if (!set_append_only(dir, true))
        GTEST_SKIP() << "no append-only directories here ("
                     << std::strerror(errno) << ")";
    tool_run fresh = run_tool(dir, {"in.srec", "new.srec"});
    tool_run existing = run_tool(dir, {"in.srec", "o.srec"});
    std::vector<std::string> left = temporaries(dir);
    ASSERT_TRUE(set_append_only(dir, false));
    EXPECT_EQ(fresh.status, 1);
    EXPECT_EQ(
        fresh.errors,
        "romtidy: error: new.srec: can't create: Operation not permitted\n");
    EXPECT_EQ(existing.status, 0) << existing.errors;
    EXPECT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
    EXPECT_EQ(read_file(dir + "/out.bin"), walkthrough_bin);
    EXPECT_FALSE(read_file(dir + "/new.srec"));
    EXPECT_EQ(left, std::vector<std::string>{});
}

// A file with other names is written in place, so that every name keeps
// pointing at it, as with a plain open.
TEST_F(replacing, hard_links_kept)
{
    std::string dir = write_input(make_scratch_dir());
    write_file(dir + "/o.srec", old_srec);
    ASSERT_EQ(link((dir + "/o.srec").c_str(), (dir + "/other.srec").c_str()),
              0);
    tool_run run = run_tool(dir, {"in.srec", "o.srec"});
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
    EXPECT_EQ(read_file(dir + "/other.srec"), walkthrough_srec);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

TEST_F(replacing, longest_names)
{
    std::string dir = write_input(make_scratch_dir());
    for (std::size_t length : {200U, 247U, 248U, 255U}) {
        std::string name(length, 'n');
        tool_run run = run_tool(dir, {"in.srec", name});
        EXPECT_EQ(run.status, 0) << length << " " << run.errors;
        std::string path = dir + "/";
        path += name;
        EXPECT_EQ(read_file(path), walkthrough_srec) << length;
    }
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// A relative name near the longest path the system takes (4,095 bytes),
// through directories of the longest names: written like any other.
TEST_F(replacing, longest_relative_path)
{
    std::string dir = write_input(make_scratch_dir());
    // The whole path is longer than the system takes, so the directories
    // are made, read and removed through descriptors.
    std::vector<int> levels = {
        open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    // Sixteen directories of 250 bytes and a name of 74: 4,090 bytes, and
    // more with the temporary's name in place of the last.
    const std::string dir_name(250, 'd');
    std::string name;
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(mkdirat(levels.back(), dir_name.c_str(), 0700), 0);
        levels.push_back(openat(levels.back(), dir_name.c_str(),
                                O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(levels.back(), 0);
        name += dir_name + "/";
    }
    const std::string leaf(4090 - name.size(), 'n');
    name += leaf;
    tool_run run = run_tool(dir, {"in.srec", name});
    const std::string deepest =
        "/proc/self/fd/" + std::to_string(levels.back());
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(deepest + "/" + leaf), walkthrough_srec);
    EXPECT_EQ(read_file(dir + "/out.bin"), walkthrough_bin);
    std::vector<std::string> made = entries(deepest);
    EXPECT_EQ(made, std::vector<std::string>{leaf});
    for (const std::string& entry : made)
        (void)unlinkat(levels.back(), entry.c_str(), 0);
    for (std::size_t i = levels.size() - 1; i > 0; --i) {
        close(levels[i]);
        (void)unlinkat(levels[i - 1], dir_name.c_str(), AT_REMOVEDIR);
    }
    close(levels[0]);
}

std::string attribute(const std::string& path, const char* name)
{
    char value[1024];
    ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "none" : std::string(value, static_cast<std::size_t>(n));
}

TEST_F(replacing, extended_attributes_and_acls)
{
    if (tool_under_node())
        GTEST_SKIP() << "node has no calls for extended attributes: the "
                        "program sees none";
    constexpr unsigned user_obj = 0x01;
    constexpr unsigned named_user = 0x02;
    constexpr unsigned group_obj = 0x04;
    constexpr unsigned mask = 0x10;
    constexpr unsigned other_entry = 0x20;
    constexpr unsigned none = 0xFFFFFFFF;
    std::string dir = write_input(make_scratch_dir());
    std::string old = dir + "/o.srec";
    write_file(old, old_srec);
    const std::string access = acl_bytes({{user_obj, 6, none},
                                          {named_user, 6, 65533},
                                          {group_obj, 0, none},
                                          {mask, 6, none},
                                          {other_entry, 0, none}});
    if (setxattr(old.c_str(), "user.note", "kept", 4, 0) != 0 ||
        setxattr(old.c_str(), "system.posix_acl_access", access.data(),
                 access.size(), 0) != 0)
        GTEST_SKIP() << "no extended attributes or ACLs here ("
                     << std::strerror(errno) << ")";
    mode_t old_mode = mode_of(old);
    // A new file in a directory with a default ACL gets what a plain open
    // gives it there, whatever the umask.
    const std::string inherited = acl_bytes({{user_obj, 6, none},
                                             {named_user, 6, 65533},
                                             {group_obj, 4, none},
                                             {mask, 6, none},
                                             {other_entry, 0, none}});
    ASSERT_EQ(setxattr(dir.c_str(), "system.posix_acl_default",
                       inherited.data(), inherited.size(), 0),
              0);
    write_file(dir + "/plain", "");
    // And a replaced file that had no ACL gets none from the directory.
    write_file(dir + "/bare.srec", old_srec);
    ASSERT_EQ(removexattr((dir + "/bare.srec").c_str(),
                          "system.posix_acl_access") == 0 ||
                  errno == ENODATA,
              true);
    mode_t bare_mode = mode_of(dir + "/bare.srec");
    mode_t mask_before = umask(022);
    tool_run run = run_tool(dir, {"in.srec", "o.srec"});
    tool_run bare = run_tool(dir, {"in.srec", "bare.srec"});
    umask(mask_before);
    EXPECT_EQ(bare.status, 0) << bare.errors;
    EXPECT_EQ(attribute(dir + "/bare.srec", "system.posix_acl_access"), "none");
    EXPECT_EQ(mode_of(dir + "/bare.srec"), bare_mode);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(old), walkthrough_srec);
    EXPECT_EQ(attribute(old, "user.note"), "kept");
    EXPECT_EQ(attribute(old, "system.posix_acl_access"), access);
    EXPECT_EQ(mode_of(old), old_mode);
    EXPECT_EQ(mode_of(dir + "/out.bin"), mode_of(dir + "/plain"));
    EXPECT_EQ(attribute(dir + "/out.bin", "system.posix_acl_access"),
              attribute(dir + "/plain", "system.posix_acl_access"));
}

// ---------------------------------------------------------------------------
// Rights, as a user without root's: the tool writes only what a plain open
// for writing by the same user would, and fails before anything changes
// when a file can't be replaced.

constexpr uid_t user = 65534; // the one who runs the tool
constexpr uid_t other = 65533;

// A setting of the machine's under /proc/sys.  A test that changes it holds
// the lock on it throughout and puts the old value back at its end,
// whatever happens; a test whose outcome it decides holds the lock shared,
// so that the value stays put while it runs.
class machine_setting
{
  public:
    machine_setting(const char* path, bool changing) : path_(path)
    {
        lock_ = open(path, O_RDONLY | O_CLOEXEC);
        if (lock_ >= 0)
            (void)flock(lock_, changing ? LOCK_EX : LOCK_SH);
        if (changing)
            old_ = read_file(path).value_or("");
    }
    machine_setting(const machine_setting&) = delete;
    machine_setting& operator=(const machine_setting&) = delete;
    ~machine_setting()
    {
        if (changed_)
            (void)put(old_);
        if (lock_ >= 0)
            close(lock_);
    }

    // Whether it can be set: the value it has written back.  errno says
    // why not.
    bool writable() const
    {
        if (old_.empty())
            errno = ENOENT;
        return !old_.empty() && put(old_);
    }

    bool set(int value)
    {
        changed_ = true;
        return put(std::to_string(value) + "\n");
    }

  private:
    bool put(const std::string& value) const
    {
        int fd = open(path_, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        bool whole = write(fd, value.data(), value.size()) ==
                     static_cast<ssize_t>(value.size());
        int reason = errno;
        close(fd);
        errno = reason;
        return whole && read_file(path_) == value;
    }

    const char* path_;
    int lock_ = -1;
    std::string old_;
    bool changed_ = false;
};

constexpr char protected_regular[] = "/proc/sys/fs/protected_regular";

class as_user : public replacing
{
  protected:
    void SetUp() override
    {
        replacing::SetUp();
        if (IsSkipped())
            return;
        if (geteuid() != 0)
            GTEST_SKIP() << "switching users needs root";
        // The user must reach the tool: a build in a directory closed to
        // others can't be run as another user.
        tool_run usage = run_tool_as(make_scratch_dir(), {}, user, user);
        if (usage.status != 1 || usage.console.empty())
            GTEST_SKIP() << "uid " << user << " can't run the tool here "
                         << "(status " << usage.status
                         << "): a directory on its path is closed to others";
    }

    // A new directory owned by `owner` with `mode`, holding the input.
    static std::string directory(uid_t owner, mode_t mode)
    {
        std::string dir = make_scratch_dir();
        write_file(dir + "/in.srec", walkthrough);
        EXPECT_EQ(chmod((dir + "/in.srec").c_str(), 0644), 0);
        EXPECT_EQ(chown(dir.c_str(), owner, owner), 0);
        EXPECT_EQ(chmod(dir.c_str(), mode), 0);
        return dir;
    }

    static void own_file(const std::string& path, const std::string& bytes,
                         uid_t owner, mode_t mode)
    {
        write_file(path, bytes);
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
    }
};

TEST_F(as_user, what_may_be_replaced)
{
    // fs.protected_regular decides the sticky directories' cases.
    machine_setting setting(protected_regular, false);
    struct rights_case {
        const char* name;
        uid_t dir_owner;
        mode_t dir_mode;
        uid_t srec_owner;
        mode_t srec_mode;
        uid_t bin_owner;
        mode_t bin_mode;
        // The output refused, with the reason; or, with a null reason, the
        // output that a plain create-or-truncate open decides for.
        const char* failing;
        const char* reason;
    } cases[] = {
        // A directory that refuses new files: written in place.
        {"read_only_directory", user, 0555, user, 0644, user, 0644, nullptr,
         nullptr},
        {"own_read_only_file", user, 0755, user, 0444, user, 0644, "o.srec",
         "Permission denied"},
        {"other_users_file", user, 0755, other, 0644, user, 0644, "o.srec",
         "Permission denied"},
        // Written in place, so that it stays the other user's.
        {"other_users_group_writable_file", user, 0755, other, 0664, user, 0644,
         nullptr, nullptr},
        // fs.protected_regular decides, as it does for a plain open.
        {"other_users_binary_in_sticky_directory", 0, 01777, user, 0644, other,
         0666, "out.bin", nullptr},
        {"own_files_in_sticky_directory", 0, 01777, user, 0640, user, 0600,
         nullptr, nullptr},
    };
    for (const rights_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = directory(c.dir_owner, c.dir_mode);
        own_file(dir + "/o.srec", old_srec, c.srec_owner, c.srec_mode);
        own_file(dir + "/out.bin", old_bin, c.bin_owner, c.bin_mode);
        // The group is the user's, so that group rights are the user's.
        ASSERT_EQ(lchown((dir + "/o.srec").c_str(), c.srec_owner, user), 0);
        int plain = c.failing != nullptr && c.reason == nullptr
                        ? plain_open_as(dir + "/" + c.failing, user, user)
                        : 0;
        tool_run run = run_tool_as(dir, {"in.srec", "o.srec"}, user, user);
        if (c.failing == nullptr || (c.reason == nullptr && plain == 0)) {
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
            EXPECT_EQ(read_file(dir + "/out.bin"), walkthrough_bin);
            EXPECT_EQ(mode_of(dir + "/o.srec"), c.srec_mode);
            EXPECT_EQ(mode_of(dir + "/out.bin"), c.bin_mode);
            EXPECT_EQ(owner_of(dir + "/o.srec"), c.srec_owner);
            EXPECT_EQ(owner_of(dir + "/out.bin"), c.bin_owner);
        } else {
            std::string reason =
                c.reason != nullptr ? c.reason : std::strerror(plain);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.console,
                      banner() + "argc=3\n" + c.failing + " can't create\n");
            EXPECT_EQ(run.errors, std::string("romtidy: error: ") + c.failing +
                                      ": can't create: " + reason + "\n");
            EXPECT_EQ(read_file(dir + "/o.srec"), old_srec);
            EXPECT_EQ(read_file(dir + "/out.bin"), old_bin);
        }
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
}

// A new output in a directory that the user may not write: refused as a
// plain open refuses it, before anything is made anywhere.
// Standard output's own file is written through standard output, which
// the caller may have opened with rights the user lacks (root's file,
// opened by root's shell): the tool writes it only where a plain open by
// the user may, and otherwise refuses before anything is written.
TEST_F(as_user, console_file_only_where_a_plain_open_may)
{
    for (mode_t mode : {mode_t{0644}, mode_t{0666}}) {
        SCOPED_TRACE(mode);
        std::string dir = directory(user, 0755);
        std::string log = dir + "/log";
        write_file(log, "root's log\n");
        ASSERT_EQ(chmod(log.c_str(), mode), 0);
        tool_run run = run_tool_prepared(dir, {"in.srec", "/dev/stdout"}, [&] {
            int fd = open(log.c_str(), O_WRONLY | O_APPEND);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 ||
                setgroups(0, nullptr) != 0 || setgid(user) != 0 ||
                setuid(user) != 0)
                _exit(125);
        });
        std::string written = read_file(log).value_or("missing");
        if (mode == 0644) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.errors, "romtidy: error: /dev/stdout: can't create: "
                                  "Permission denied\n");
            EXPECT_EQ(written.find("S00E"), std::string::npos) << written;
        } else {
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_NE(written.find(walkthrough_srec), std::string::npos);
        }
        EXPECT_EQ(written.rfind("root's log\n", 0), 0U);
    }
}

TEST_F(as_user, new_output_in_a_read_only_directory)
{
    struct read_only_case {
        const char* name;
        const char* output;
        bool here; // the current directory is the read-only one
    } cases[] = {
        {"read_only_subdirectory", "ro/new.srec", false},
        {"read_only_current_directory", "new.srec", true},
    };
    for (const read_only_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = directory(user, 0755);
        ASSERT_EQ(mkdir((dir + "/ro").c_str(), 0555), 0);
        ASSERT_EQ(chown((dir + "/ro").c_str(), user, user), 0);
        own_file(dir + "/out.bin", old_bin, user, 0644);
        if (c.here) {
            ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        }
        const std::vector<std::string> before = all_names(dir);
        tool_run run = run_tool_as(dir, {"in.srec", c.output}, user, user);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console,
                  banner() + "argc=3\n" + c.output + " can't create\n");
        EXPECT_EQ(run.errors, std::string("romtidy: error: ") + c.output +
                                  ": can't create: Permission denied\n");
        EXPECT_EQ(all_names(dir), before);
        EXPECT_EQ(read_file(dir + "/out.bin"), old_bin);
    }
}

// fs.protected_regular refuses a creating open of another user's file in
// a sticky directory that is not theirs either: at level 1 in one that is
// world-writable, at level 2 in one that is group-writable too, root not
// spared.  The tool opens an existing output as such an open does, so it
// is refused exactly when a plain open is, and then changes nothing.
TEST_F(as_user, protected_regular_decides_as_for_a_plain_open)
{
    machine_setting setting(protected_regular, true);
    if (!setting.writable())
        GTEST_SKIP() << protected_regular << " can't be set here ("
                     << std::strerror(errno) << ")";
    int runs = 0;
    int refused = 0;
    for (int level : {0, 1, 2})
        for (mode_t dir_mode : {mode_t{01777}, mode_t{01770}})
            for (uid_t runner : {uid_t{0}, user}) {
                SCOPED_TRACE("level " + std::to_string(level) + ", mode " +
                             std::to_string(dir_mode) + ", " +
                             (runner == 0 ? "root" : "user"));
                ASSERT_TRUE(setting.set(level));
                // Root's directory in the user's group; a third user's
                // file that the user's group may write.
                std::string dir = directory(0, dir_mode);
                ASSERT_EQ(chown(dir.c_str(), 0, user), 0);
                own_file(dir + "/o.srec", old_srec, other, 0664);
                ASSERT_EQ(chown((dir + "/o.srec").c_str(), other, user), 0);
                own_file(dir + "/out.bin", old_bin, runner, 0644);
                int plain = plain_open_as(dir + "/o.srec", runner, runner);
                tool_run run =
                    run_tool_as(dir, {"in.srec", "o.srec"}, runner, runner);
                ++runs;
                if (plain == 0) {
                    EXPECT_EQ(run.status, 0) << run.errors;
                    EXPECT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
                    EXPECT_EQ(read_file(dir + "/out.bin"), walkthrough_bin);
                    EXPECT_EQ(owner_of(dir + "/o.srec"), other);
                } else {
                    ++refused;
                    EXPECT_EQ(run.status, 1);
                    EXPECT_EQ(run.console,
                              banner() + "argc=3\no.srec can't create\n");
                    EXPECT_EQ(
                        run.errors,
                        std::string("romtidy: error: o.srec: can't create: ") +
                            std::strerror(plain) + "\n");
                    EXPECT_EQ(read_file(dir + "/o.srec"), old_srec);
                    EXPECT_EQ(read_file(dir + "/out.bin"), old_bin);
                }
                EXPECT_EQ(all_names(dir), (std::vector<std::string>{
                                              "in.srec", "o.srec", "out.bin"}));
            }
    std::printf("%d runs, %d refused, each as a plain open was\n", runs,
                refused);
    // Else the setting did not take, and the refusals went untried.
    EXPECT_GT(refused, 0);
}

// A link that another user planted in a sticky world-writable directory
// is followed exactly when a plain open by the same user follows it, which
// the machine's fs.protected_symlinks decides.
TEST_F(as_user, planted_link_followed_as_a_plain_open_would)
{
    for (uid_t runner : {user, uid_t{0}}) {
        SCOPED_TRACE(runner == 0 ? "root" : "user");
        std::string dir = directory(0, 01777);
        std::string elsewhere = directory(runner, 0755);
        std::string target = elsewhere + "/precious";
        own_file(target, old_bin, runner, 0600);
        own_file(dir + "/o.srec", old_srec, runner, 0644);
        ASSERT_EQ(symlink(target.c_str(), (dir + "/out.bin").c_str()), 0);
        ASSERT_EQ(lchown((dir + "/out.bin").c_str(), other, other), 0);
        int plain = plain_open_as(dir + "/out.bin", runner, runner);
        tool_run run = run_tool_as(dir, {"in.srec", "o.srec"}, runner, runner);
        if (plain == 0) {
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(read_file(target), walkthrough_bin);
            EXPECT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.errors, std::string("romtidy: error: out.bin: can't "
                                              "create: ") +
                                      std::strerror(plain) + "\n");
            EXPECT_EQ(read_file(target), old_bin);
            EXPECT_EQ(read_file(dir + "/o.srec"), old_srec);
        }
        EXPECT_EQ(mode_of(target), 0600U);
        std::printf("%s: a plain open %s, and so did the tool\n",
                    runner == 0 ? "root" : "user",
                    plain == 0 ? "follows the link" : "is refused");
    }
}

// The user who owns a directory on OUTPUT's path swaps it, over and over,
// with a link to root's directory, while root's runs replace a file of
// theirs there: a plain open by root never gives that user a file or
// changes a mode, and neither does the tool, whose every step after the
// look-up is taken in the directory it opened first.  Both the replaced
// file and a new one are tried (out.bin a link to /dev/null, so that the
// S-record file's rename comes last and is done outright).
// ROMTIDY_RACE_RUNS sets the number of runs of each.
TEST_F(as_user, directory_swapped_by_its_owner_hands_over_no_file)
{
    const int runs = tries("ROMTIDY_RACE_RUNS", 100);
    for (bool root_file : {true, false}) {
        SCOPED_TRACE(root_file ? "root's file replaced" : "a new file");
        std::string base = make_scratch_dir();
        ASSERT_EQ(chmod(base.c_str(), 0755), 0);
        std::string evil = base + "/evil";
        std::string mine = base + "/rootdir";
        std::string here = base + "/victim";
        for (const std::string& d : {evil, mine, here})
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
        ASSERT_EQ(chown(evil.c_str(), user, user), 0);
        write_file(base + "/in.srec", walkthrough);
        if (!root_file) {
            ASSERT_EQ(symlink("/dev/null", (here + "/out.bin").c_str()), 0);
        }
        // The user's directory and link, and a descriptor that follows the
        // directory whatever its name.
        ASSERT_EQ(mkdir((evil + "/real").c_str(), 0755), 0);
        ASSERT_EQ(chown((evil + "/real").c_str(), user, user), 0);
        ASSERT_EQ(symlink(mine.c_str(), (evil + "/d").c_str()), 0);
        ASSERT_EQ(lchown((evil + "/d").c_str(), user, user), 0);
        int real = open((evil + "/real").c_str(), O_PATH | O_DIRECTORY);
        ASSERT_GE(real, 0);
        pid_t flipper = fork();
        ASSERT_GE(flipper, 0);
        if (flipper == 0) {
            int at = open(evil.c_str(), O_PATH | O_DIRECTORY);
            if (at < 0 || setgroups(0, nullptr) != 0 || setgid(user) != 0 ||
                setuid(user) != 0)
                _exit(125);
            for (;;)
                (void)syscall(SYS_renameat2, at, "d", at, "real",
                              RENAME_EXCHANGE);
        }
        int handed = 0;
        int reached_root = 0;
        for (int i = 0; i < runs; ++i) {
            std::string target = mine + "/o.srec";
            (void)unlink(target.c_str());
            if (root_file) {
                write_file(target, "ROOT\n");
                ASSERT_EQ(chmod(target.c_str(), 0644), 0);
            }
            int fd = openat(real, "o.srec", O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(fchown(fd, user, user), 0);
            ASSERT_EQ(fchmod(fd, 0666), 0);
            close(fd);
            tool_run run = run_tool(here, {"../in.srec", "../evil/d/o.srec"});
            struct stat now {
            };
            if (lstat(target.c_str(), &now) != 0)
                continue;
            if (now.st_uid != 0 || (root_file && (now.st_mode & 07777) != 0644))
                ++handed;
            if (read_file(target) == walkthrough_srec)
                ++reached_root;
            (void)run;
        }
        kill(flipper, SIGKILL);
        (void)waitpid(flipper, nullptr, 0);
        close(real);
        std::printf("%s: %d runs, %d replaced root's file, %d handed over\n",
                    root_file ? "replaced" : "new", runs, reached_root, handed);
        EXPECT_EQ(handed, 0);
        for (const std::string& name : all_names(mine)) {
            struct stat info {
            };
            std::string path = mine + "/";
            path += name;
            ASSERT_EQ(lstat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, 0U) << name;
        }
    }
}

// In place on a full disk: room for the new file is taken before a byte of
// the old one changes.
TEST_F(as_user, written_in_place_on_a_full_disk)
{
    std::string input = directory(user, 0755) + "/in.srec";
    write_file(input, full_image_input('\x44'));
    const std::size_t new_size =
        srec_file(full_image('\x44'), 0, 0x7FDF).size();
    struct disk_case {
        const char* name;
        std::string old_srec; // o.srec before the run
        const char* failing;
    } cases[] = {
        {"no_room_for_the_srecord_file", old_srec, "o.srec"},
        // Room for the S-record file, whose blocks are there already, but
        // not for the binary: neither is written.
        {"no_room_for_the_second", std::string(new_size, 'o'), "out.bin"},
    };
    for (const disk_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string mount_point = make_scratch_dir();
        ASSERT_EQ(chmod(mount_point.c_str(), 0755), 0);
        if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0,
                  "size=256k,mode=0755") != 0)
            GTEST_SKIP() << "can't mount a tmpfs here (" << std::strerror(errno)
                         << ")";
        std::string dir = mount_point + "/ro";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        own_file(dir + "/o.srec", c.old_srec, user, 0644);
        own_file(dir + "/out.bin", old_bin, user, 0644);
        ASSERT_EQ(chown(dir.c_str(), user, user), 0);
        ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
        {
            std::FILE* f = std::fopen((mount_point + "/filler").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            const std::string chunk(4096, 'x');
            while (std::fwrite(chunk.data(), 1, chunk.size(), f) ==
                   chunk.size()) {
            }
            (void)std::fclose(f);
        }
        tool_run run = run_tool_as(dir, {input, "o.srec"}, user, user);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console,
                  banner() + "argc=3\n" + c.failing + " can't write\n");
        EXPECT_EQ(run.errors, std::string("romtidy: error: ") + c.failing +
                                  ": can't write: No space left on device\n");
        EXPECT_EQ(read_file(dir + "/o.srec"), c.old_srec);
        EXPECT_EQ(read_file(dir + "/out.bin"), old_bin);
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
        (void)umount2(mount_point.c_str(), MNT_DETACH);
    }
}

// An attribute that only root may set (security.*) can't be given to a
// new file by the user: the file is written in place and keeps it.
TEST_F(as_user, attributes_the_user_cannot_set_kept)
{
    if (tool_under_node())
        GTEST_SKIP() << "node has no calls for extended attributes: the "
                        "program sees none";
    std::string dir = directory(user, 0755);
    own_file(dir + "/o.srec", old_srec, user, 0644);
    if (setxattr((dir + "/o.srec").c_str(), "security.romtidy", "root's", 6,
                 0) != 0)
        GTEST_SKIP() << "no security attributes here (" << std::strerror(errno)
                     << ")";
    tool_run run = run_tool_as(dir, {"in.srec", "o.srec"}, user, user);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
    EXPECT_EQ(attribute(dir + "/o.srec", "security.romtidy"), "root's");
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// A setgid directory gives a new file its own group: the replacement of
// the user's file keeps the user's group all the same.
TEST_F(as_user, group_kept_in_a_setgid_directory)
{
    std::string dir = directory(other, 02777);
    own_file(dir + "/o.srec", old_srec, user, 0660);
    tool_run run = run_tool_as(dir, {"in.srec", "o.srec"}, user, user);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
    struct stat info {
    };
    ASSERT_EQ(stat((dir + "/o.srec").c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, user);
    EXPECT_EQ(info.st_mode & 07777, 0660U);
}

// Messages that can't reach the console fail the run, which then changes
// no file.
TEST_F(replacing, console_that_cannot_be_written)
{
    std::string dir = write_input(make_scratch_dir());
    long long mtime = 0;
    auto expect_old = [&] {
        expect_old_outputs(dir, mtime);
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    };

    mtime = place_old_outputs(dir);
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    tool_run run = run_tool_console_to(dir, {"in.srec", "o.srec"}, full);
    close(full);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors,
              "romtidy: error: standard output: can't write: No space "
              "left on device\n");
    expect_old();

    // A pipe nobody reads: SIGPIPE ends the run, or, when it is ignored, a
    // write error does.
    for (bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE");
        if (!ignored && tool_under_node())
            GTEST_SKIP() << "node ignores SIGPIPE: a write error ends the "
                            "run instead";
        mtime = place_old_outputs(dir);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]);
        run = run_tool_console_to(dir, {"in.srec", "o.srec"}, ends[1], ignored);
        close(ends[1]);
        if (ignored) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(
                run.errors,
                "romtidy: error: standard output: can't write: Broken pipe\n");
        } else {
            EXPECT_EQ(run.signal, SIGPIPE);
        }
        expect_old();
    }
}

} // namespace
