// Unit tests of the run as a whole, called in this process: one run leaves
// nothing behind for the next.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "expected.hpp"
#include "memory_image.hpp"
#include "run.hpp"
#include "unit_support.hpp"

namespace
{

// Runs in one process share nothing: a run whose console could not be
// written, then one on a UTF-8 terminal, then one into a file, each gives
// what it would give as the first run of a process.
TEST(runs, nothing_carries_over_from_one_run_to_the_next)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string input = scratch_file("S1040100AA50\nS1040100BB3F\n");
    std::string dir = input + ".dir";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string input_arg = input;
    char prog[] = "romtidy";
    char out[] = "o.srec";
    char* argv[] = {prog, input_arg.data(), out, nullptr};
    const char* old_locale = std::getenv("LC_ALL");
    std::string saved_locale = old_locale != nullptr ? old_locale : "";
    (void)std::fflush(stdout);
    int saved_stdout = dup(STDOUT_FILENO);
    auto console_to = [](int fd) {
        (void)std::fflush(stdout);
        ASSERT_GE(dup2(fd, STDOUT_FILENO), 0);
    };

    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    console_to(full);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_romtidy(3, argv), 1);
    testing::internal::GetCapturedStderr();
    close(full);

    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    setenv("LC_ALL", "C.UTF-8", 1);
    console_to(slave);
    EXPECT_EQ(run_romtidy(3, argv), 0);
    char shown[8192];
    ssize_t n = read(master, shown, sizeof shown);
    std::string terminal(shown, n > 0 ? static_cast<std::size_t>(n) : 0);
    close(slave);
    close(master);
    EXPECT_NE(terminal.find(jp_caution_utf8 + "0100 Old=AA New=BB"),
              std::string::npos);

    unsetenv("LC_ALL");
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    console_to(fileno(file));
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_romtidy(3, argv), 0);
    // The reader's lines and the summary of refused bytes start again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              input + ":2: warning: 1 byte at 0x0100 ignored: line 1 already "
                      "stored it; its value is kept\n");
    console_to(saved_stdout);
    close(saved_stdout);
    std::rewind(file);
    std::string piped(8192, '\0');
    piped.resize(std::fread(piped.data(), 1, piped.size(), file));
    (void)std::fclose(file);
    EXPECT_NE(piped.find(jp_caution + "0100 Old=AA New=BB"), std::string::npos);
    EXPECT_EQ(piped.find(jp_caution_utf8), std::string::npos);

    if (!saved_locale.empty())
        setenv("LC_ALL", saved_locale.c_str(), 1);
    for (const char* name : {"o.srec", "out.bin"})
        (void)std::remove(name);
    ASSERT_EQ(chdir(cwd), 0);
    (void)rmdir(dir.c_str());
    (void)std::remove(input.c_str());
}

// Another front end's outputs get the very bytes the command line writes
// into its files, and write none; a front end that fails to put them fails
// the run.
std::string handed_over[output_slots];
bool hand_over(const output_request (&requests)[output_slots])
{
    for (std::size_t slot = 0; slot < output_slots; ++slot) {
        static std::string* into;
        into = &handed_over[slot];
        into->clear();
        auto append = [](const char* bytes, std::size_t length) {
            into->append(bytes, length);
            return true;
        };
        if (!requests[slot].form.write(append, low_address, high_address))
            return false;
    }
    return true;
}

TEST(runs, another_front_end_gets_the_files_bytes)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string input = scratch_file("S0030000FC\nS1070100F83338B9DB\n"
                                     "S1040100AA50\nS9030000FC\n");
    std::string dir = input + ".dir";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    char prog[] = "romtidy";
    char out[] = "o.srec";
    char other[] = "other.srec";
    char third[] = "-38400";
    for (bool alternate : {false, true}) {
        char* argv[] = {prog, input.data(), out, third, nullptr};
        int argc = alternate ? 4 : 3;
        std::string console =
            console_of([&] { EXPECT_EQ(run_romtidy(argc, argv), 0); });
        argv[2] = other;
        std::string shell_console = console_of(
            [&] { EXPECT_EQ(run_with_outputs(argc, argv, hand_over), 0); });
        EXPECT_EQ(shell_console, console);
        EXPECT_EQ(handed_over[srecord_output], file_bytes("o.srec"));
        EXPECT_EQ(handed_over[binary_output], file_bytes("out.bin"));
        EXPECT_NE(access(other, F_OK), 0);
    }
    char* argv[] = {prog, input.data(), other, nullptr};
    testing::internal::CaptureStderr();
    (void)console_of([&] {
        EXPECT_EQ(run_with_outputs(3, argv,
                                   [](const output_request(&)[output_slots]) {
                                       return false;
                                   }),
                  1);
    });
    (void)testing::internal::GetCapturedStderr();
    for (const char* name : {"o.srec", "out.bin"})
        (void)std::remove(name);
    ASSERT_EQ(chdir(cwd), 0);
    (void)rmdir(dir.c_str());
    (void)std::remove(input.c_str());
}

} // namespace
