// Fuzz target: one whole run of the tool on arbitrary input bytes, in both
// patch modes, compared byte for byte with the plain reference model of
// tests/reference_run.cpp: the exit status, every console byte and both
// files.  Old outputs are in place before each run, and a failing run must
// leave them as they were.  Built with libFuzzer for coverage-guided runs,
// and with replay_main.cpp to replay a corpus as a plain test; both builds
// read the input in small blocks, so that lines cross block boundaries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "reference_run.hpp"
#include "run.hpp"

// Where a sanitizer writes its report; there only in a sanitizer build.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace
{

const std::string old_srec = "old output\n";
const std::string old_bin = "old binary";

// Standard error as the process was given it: while the tool runs, its
// explanations go to /dev/null, and a sanitizer's report and this target's
// findings come here instead.
int report_fd = 2;

[[noreturn]] void broken(const char* what)
{
    (void)dprintf(report_fd, "differs from the reference: %s\n", what);
    std::abort();
}

void check(bool holds, const char* what)
{
    if (!holds)
        broken(what);
}

bool read_whole(const char* name, std::string* content)
{
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr)
        return false;
    char chunk[65536];
    std::size_t n;
    content->clear();
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        content->append(chunk, n);
    (void)std::fclose(f);
    return true;
}

void write_whole(const char* name, const void* data, std::size_t size)
{
    std::FILE* f = std::fopen(name, "wb");
    check(f != nullptr, "scratch file written");
    check(size == 0 || std::fwrite(data, 1, size, f) == size,
          "scratch file written");
    check(std::fclose(f) == 0, "scratch file written");
}

// Where the tool's explanations go while it runs: /dev/null, unless
// ROMTIDY_FUZZ_STDERR is set.
int quiet_fd = -1;

// Runs in a scratch directory of its own.
void prepare()
{
    static bool ready = false;
    if (ready)
        return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/romtidy-fuzz-XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    check(mkdtemp(dir.data()) != nullptr && chdir(dir.data()) == 0,
          "scratch directory");
    if (std::getenv("ROMTIDY_FUZZ_STDERR") == nullptr) {
        quiet_fd = open("/dev/null", O_WRONLY);
        report_fd = dup(2);
        check(quiet_fd >= 0 && report_fd >= 0, "standard error kept");
        // The sanitizers take the descriptor as a pointer's worth of bits.
        if (__sanitizer_set_report_fd != nullptr) {
            auto bits = static_cast<std::intptr_t>(report_fd);
            void* fd = reinterpret_cast<void*>(bits); // NOLINT
            __sanitizer_set_report_fd(fd);
        }
    }
    ready = true;
}

void run_once(const std::string& input, bool third_arg)
{
    write_whole("o.srec", old_srec.data(), old_srec.size());
    write_whole("out.bin", old_bin.data(), old_bin.size());
    check(std::freopen("console", "wb", stdout) != nullptr, "console");
    char prog[] = "romtidy";
    char in[] = "in.srec";
    char out[] = "o.srec";
    char extra[] = "-38400";
    char* argv[] = {prog, in, out, extra, nullptr};
    int argc = third_arg ? 4 : 3;
    int saved_stderr = quiet_fd >= 0 ? dup(2) : -1;
    if (saved_stderr >= 0)
        (void)dup2(quiet_fd, 2);
    int status = run_romtidy(argc, argv);
    if (saved_stderr >= 0) {
        (void)dup2(saved_stderr, 2);
        (void)close(saved_stderr);
    }
    check(std::fflush(stdout) == 0, "console");

    reference_result expected = reference_run(prog, in, input, argc);
    std::string console;
    std::string srec;
    std::string bin;
    check(read_whole("console", &console), "console");
    check(read_whole("o.srec", &srec) && read_whole("out.bin", &bin),
          "outputs exist");
    check(status == expected.status, "exit status");
    check(console == expected.console, "console text");
    if (status == 0) {
        check(srec == expected.srec, "S-record file");
        check(bin == expected.bin, "out.bin");
    } else {
        check(srec == old_srec && bin == old_bin, "old outputs kept");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size)
{
    prepare();
    std::string input(reinterpret_cast<const char*>(data), size);
    write_whole("in.srec", data, size);
    run_once(input, false);
    run_once(input, true);
    return 0;
}
