// End-to-end tests of how the outputs are replaced: whole or not at all on
// a full disk, when the tool is killed, and when runs race for "out.bin";
// links, permission bits, devices and FIFOs as outputs; and a console that
// can't be written.  POSIX only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "expected.hpp"
#include "harness.hpp"

namespace
{

const std::string walkthrough = "S107010001020304ED\n";
const std::string walkthrough_bin =
    std::string(0x100, '\xFF') + "\x01\x02\x03\x04";
const std::string walkthrough_srec = srec_file(walkthrough_bin, 0x100, 0x110);
const std::string old_srec = "old output\n";
const std::string old_bin = "old binary";

std::string write_input(const std::string& dir)
{
    write_file(dir + "/in.srec", walkthrough);
    return dir;
}

mode_t mode_of(const std::string& path)
{
    struct stat info {
    };
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

std::vector<std::string> temporaries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name[0] == '.')
            names.push_back(name);
    }
    return names;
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
        EXPECT_EQ(run.errors, "romtidy: " + shown +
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
        write_file(mount_point + "/o.srec", old_srec);
        write_file(mount_point + "/out.bin", old_bin);
        use_inodes(c.spare);
        tool_run run = run_tool(mount_point, {"in.srec", "o.srec"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.console,
                  banner() + "argc=3\n" + c.failing + " can't create\n");
        EXPECT_EQ(run.errors, std::string("romtidy: ") + c.failing +
                                  ": can't create: No space left on device\n");
        EXPECT_EQ(read_file(mount_point + "/o.srec"), old_srec);
        EXPECT_EQ(read_file(mount_point + "/out.bin"), old_bin);
        EXPECT_EQ(temporaries(mount_point), std::vector<std::string>{});
    }
}

// ---------------------------------------------------------------------------
// Killed at a random moment: each output is its complete old or complete
// new self, and SIGTERM leaves no temporary file behind.

TEST_F(replacing, killed_at_random_moments)
{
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
            write_file(dir + "/o.srec", old_srec);
            write_file(dir + "/out.bin", old_bin);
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
// S-record file beside the old binary, but nothing else.

// Every signal whose default action ends a process, SIGKILL aside.
std::vector<int> ending_signals()
{
    std::vector<int> list;
    for (int s = 1; s <= SIGRTMAX; ++s) {
        // Kept by the C library for its own use.
        if (s > SIGSYS && s < SIGRTMIN)
            continue;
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
        write_file(dir + "/o.srec", old_srec);
        write_file(dir + "/out.bin", old_bin);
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

TEST_F(traced, signal_before_every_file_call)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        int new_pairs = 0;
        for (long at = 1; at <= calls; ++at) {
            SCOPED_TRACE("signal " + std::to_string(sig) + " before call " +
                         std::to_string(at) + " of " + std::to_string(calls));
            tool_run run =
                run_with([&](long call) { return call == at ? sig : 0; });
            std::string srec = read_file(dir + "/o.srec").value_or("missing");
            std::string bin = read_file(dir + "/out.bin").value_or("missing");
            ASSERT_TRUE(srec == old_srec || srec == walkthrough_srec);
            ASSERT_TRUE(bin == old_bin || bin == walkthrough_bin);
            ASSERT_FALSE(bin == walkthrough_bin && srec == old_srec);
            if (sig != SIGKILL) {
                ASSERT_EQ(srec == walkthrough_srec, bin == walkthrough_bin);
                ASSERT_EQ(temporaries(dir), std::vector<std::string>{});
            }
            // A signal that comes after the renames ends the run all the
            // same, with the new files in place.
            new_pairs += static_cast<int>(bin == walkthrough_bin);
            ASSERT_TRUE(run.status == 0 || run.signal == sig)
                << run.status << " " << run.signal;
            for (const std::string& name : temporaries(dir))
                std::filesystem::remove(std::filesystem::path(dir) / name);
        }
        std::printf("signal %d before each of %ld calls: %d new pairs, the "
                    "rest old\n",
                    sig, calls, new_pairs);
    }
}

// Every signal that would end the tool, sent while both temporaries exist,
// removes them and changes no file.
TEST_F(traced, every_ending_signal_removes_the_temporaries)
{
    for (int sig : ending_signals()) {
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
        // Ended by the signal, or by a sanitizer's report of it.
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
        EXPECT_EQ(read_file(dir + "/o.srec"), old_srec);
        EXPECT_EQ(read_file(dir + "/out.bin"), old_bin);
    }
}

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
        std::vector<pid_t> pids;
        pids.reserve(runs);
        for (int i = 0; i < runs; ++i)
            pids.push_back(
                start_tool(dir, {"in" + std::to_string(i) + ".srec",
                                 "o" + std::to_string(i) + ".srec"}));
        for (pid_t pid : pids) {
            int status = 0;
            (void)waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::string bin = read_file(dir + "/out.bin").value_or("");
        auto found = std::find(images.begin(), images.end(), bin);
        ASSERT_NE(found, images.end()) << "round " << round << ": torn out.bin";
        ++winners[static_cast<std::size_t>(found - images.begin())];
        for (int i = 0; i < runs; ++i)
            ASSERT_EQ(
                read_file(dir + "/o" + std::to_string(i) + ".srec"),
                srec_file(images[static_cast<std::size_t>(i)], 0, 0x7FE0));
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

// ---------------------------------------------------------------------------
// Rights, as a user without root's: the tool writes only what a plain open
// for writing by the same user would, and fails before anything changes
// when a file can't be replaced.

constexpr uid_t user = 65534; // the one who runs the tool
constexpr uid_t other = 65533;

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
    struct rights_case {
        const char* name;
        uid_t dir_owner;
        mode_t dir_mode;
        uid_t srec_owner;
        mode_t srec_mode;
        uid_t bin_owner;
        mode_t bin_mode;
        const char* failing; // the output refused, or nullptr
        const char* reason;
    } cases[] = {
        // A directory that refuses new files: written in place.
        {"read_only_directory", user, 0555, user, 0644, user, 0644, nullptr,
         nullptr},
        {"own_read_only_file", user, 0755, user, 0444, user, 0644, "o.srec",
         "Permission denied"},
        {"other_users_file", user, 0755, other, 0644, user, 0644, "o.srec",
         "Permission denied"},
        {"other_users_binary_in_sticky_directory", 0, 01777, user, 0644, other,
         0666, "out.bin", "Operation not permitted"},
        {"own_files_in_sticky_directory", 0, 01777, user, 0640, user, 0600,
         nullptr, nullptr},
    };
    for (const rights_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = directory(c.dir_owner, c.dir_mode);
        own_file(dir + "/o.srec", old_srec, c.srec_owner, c.srec_mode);
        own_file(dir + "/out.bin", old_bin, c.bin_owner, c.bin_mode);
        tool_run run = run_tool_as(dir, {"in.srec", "o.srec"}, user, user);
        if (c.failing == nullptr) {
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_EQ(read_file(dir + "/o.srec"), walkthrough_srec);
            EXPECT_EQ(read_file(dir + "/out.bin"), walkthrough_bin);
            EXPECT_EQ(mode_of(dir + "/o.srec"), c.srec_mode);
            EXPECT_EQ(mode_of(dir + "/out.bin"), c.bin_mode);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.console,
                      banner() + "argc=3\n" + c.failing + " can't create\n");
            EXPECT_EQ(run.errors, std::string("romtidy: ") + c.failing +
                                      ": can't create: " + c.reason + "\n");
            EXPECT_EQ(read_file(dir + "/o.srec"), old_srec);
            EXPECT_EQ(read_file(dir + "/out.bin"), old_bin);
        }
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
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
            EXPECT_EQ(run.errors, std::string("romtidy: out.bin: can't "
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

// Messages that can't reach the console fail the run, which then changes
// no file.
TEST_F(replacing, console_that_cannot_be_written)
{
    std::string dir = write_input(make_scratch_dir());
    auto prepare = [&] {
        write_file(dir + "/o.srec", old_srec);
        write_file(dir + "/out.bin", old_bin);
    };
    auto expect_old = [&] {
        EXPECT_EQ(read_file(dir + "/o.srec"), old_srec);
        EXPECT_EQ(read_file(dir + "/out.bin"), old_bin);
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    };

    prepare();
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    tool_run run = run_tool_console_to(dir, {"in.srec", "o.srec"}, full);
    close(full);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "romtidy: standard output: can't write: No space "
                          "left on device\n");
    expect_old();

    // A pipe nobody reads: SIGPIPE ends the run, or, when it is ignored, a
    // write error does.
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE");
        prepare();
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]);
        run = run_tool_console_to(dir, {"in.srec", "o.srec"}, ends[1], ignored);
        close(ends[1]);
        if (ignored) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.errors,
                      "romtidy: standard output: can't write: Broken pipe\n");
        } else {
            EXPECT_EQ(run.signal, SIGPIPE);
        }
        expect_old();
    }
}

} // namespace
