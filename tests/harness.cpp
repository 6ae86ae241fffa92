// Test harness: process control and file helpers for the end-to-end tests.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ftw.h>
#include <grp.h>
#include <iterator>
#include <pty.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

std::vector<std::string> scratch_dirs;

void remove_scratch_dirs()
{
    auto remove_entry = [](const char* path, const struct stat*, int, FTW*) {
        (void)std::remove(path);
        return 0;
    };
    for (const std::string& dir : scratch_dirs)
        nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

const char* env_or(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string tool_path()
{
    return env_or("ROMTIDY_TOOL", ROMTIDY_TOOL);
}

std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// What starts the programs built beside the tests: nothing, or in a cross
// build the emulator of the target processor.
const std::vector<std::string>& build_launcher()
{
    static const std::vector<std::string> words = words_of(ROMTIDY_LAUNCHER);
    return words;
}

// What starts the tool under test: ROMTIDY_LAUNCHER when it is set (wine,
// say), else what starts the programs built beside the tests.
const std::vector<std::string>& launcher()
{
    static const std::vector<std::string> words =
        words_of(env_or("ROMTIDY_LAUNCHER", ROMTIDY_LAUNCHER));
    return words;
}

// ROMTIDY_WINDOWS=1 says the tool under test is the Windows build, run
// under Wine.
bool windows_tool()
{
    return env_or("ROMTIDY_WINDOWS", "0")[0] == '1';
}

} // namespace

std::string make_scratch_dir()
{
    if (scratch_dirs.empty() && std::atexit(remove_scratch_dirs) != 0)
        std::abort();
    std::string pattern =
        std::string(env_or("TMPDIR", "/tmp")) + "/romtidy-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        std::abort();
    scratch_dirs.emplace_back(name.data());
    return scratch_dirs.back();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        std::abort();
}

long long age_file(const std::string& path)
{
    constexpr long long past = 1000000000; // September 2001
    timespec times[2] = {{past, 0}, {past, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        std::abort();
    return past;
}

long long modification_time(const std::string& path)
{
    struct stat info {
    };
    if (stat(path.c_str(), &info) != 0)
        return -1;
    return static_cast<long long>(info.st_mtim.tv_sec);
}

std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string fixture(const std::string& name)
{
    std::optional<std::string> content =
        read_file(std::string(ROMTIDY_FIXTURES) + "/" + name);
    if (!content)
        std::abort();
    return *content;
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temporaries(const std::string& dir)
{
    std::vector<std::string> names = entries(dir);
    names.erase(
        std::remove_if(names.begin(), names.end(),
                       [](const std::string& name) { return name[0] != '.'; }),
        names.end());
    return names;
}

long long place_old_outputs(const std::string& dir)
{
    write_file(dir + "/o.srec", old_srec);
    write_file(dir + "/out.bin", old_bin);
    age_file(dir + "/o.srec");
    return age_file(dir + "/out.bin");
}

void expect_old_outputs(const std::string& dir, long long mtime)
{
    EXPECT_EQ(read_file(dir + "/o.srec"), old_srec);
    EXPECT_EQ(read_file(dir + "/out.bin"), old_bin);
    if (mtime < 0)
        return;
    for (const char* name : {"/o.srec", "/out.bin"})
        EXPECT_EQ(modification_time(dir + name), mtime) << name;
}

namespace
{

// An exec argument vector over `words`, which must outlive it.
std::vector<char*> argv_of(std::vector<std::string>& words)
{
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

// Starts `words` (program first) in `dir`, its console captured in a file,
// or sent to `console_fd` when that is not -1.
tool_process start(const std::string& dir, std::vector<std::string> words,
                   int console_fd = -1)
{
    std::vector<char*> argv = argv_of(words);

    tool_process run;
    run.err_path = make_scratch_dir() + "/console.err";
    if (console_fd < 0)
        run.out_path = run.err_path.substr(0, run.err_path.size() - 4);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (console_fd < 0)
        posix_spawn_file_actions_addopen(&actions, 1, run.out_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    else
        posix_spawn_file_actions_adddup2(&actions, console_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, run.err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    if (posix_spawnp(&run.pid, argv[0], &actions, nullptr, argv.data(),
                     environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

tool_run result_of(const tool_process& run, int wait_status)
{
    tool_run result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    if (!run.out_path.empty())
        result.console = read_file(run.out_path).value_or("");
    result.errors = read_file(run.err_path).value_or("");
    result.peak_rss_kib = -1;
    return result;
}

tool_run finish(const tool_process& run)
{
    int wait_status = 0;
    waitpid(run.pid, &wait_status, 0);
    return result_of(run, wait_status);
}

tool_run spawn(const std::string& dir, std::vector<std::string> words,
               int console_fd = -1)
{
    return finish(start(dir, std::move(words), console_fd));
}

// The command line that starts `tool` (the tool under test when empty, else
// another build of it from beside the tests) with `args`.
std::vector<std::string> tool_words(const std::vector<std::string>& args,
                                    const std::string& tool = "")
{
    std::vector<std::string> words =
        tool.empty() ? launcher() : build_launcher();
    words.push_back(tool.empty() ? tool_path() : tool);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Starts `words` in `dir` with the tool's path in them replaced by `argv0`.
// Without a launcher a shell's exec -a sets argv[0]; a launcher passes on
// the path it was given as argv[0], so there `argv0` becomes a path: a
// symbolic link to the tool, relative to `dir`, for the length of the run.
tool_run spawn_as(const std::string& dir, std::vector<std::string> words,
                  const std::string& tool, const std::string& argv0)
{
    if (launcher().empty()) {
        // posix_spawn passes the path as argv[0].
        words.insert(words.begin(),
                     {"/bin/bash", "-c", "exec -a \"$0\" \"$@\"", argv0});
        return spawn(dir, words);
    }
    namespace fs = std::filesystem;
    const fs::path link = fs::path(dir) / argv0;
    fs::path made; // the outermost directory made for the link
    for (fs::path up = link.parent_path(); up != dir && !fs::exists(up);
         up = up.parent_path())
        made = up;
    fs::create_directories(link.parent_path());
    fs::create_symlink(fs::absolute(tool), link);
    *std::find(words.begin(), words.end(), tool) = argv0;
    tool_run run = spawn(dir, words);
    if (made.empty())
        fs::remove(link);
    else
        fs::remove_all(made);
    return run;
}

} // namespace

// With ROMTIDY_KEEP_OUTPUTS set to a directory, every pair of files that a
// completed run writes is copied there as TEST-N.srec and TEST-N.bin, TEST
// the test that ran it, for tests/interop to check with other S-record
// tools.  ctest sets it for every end-to-end test where interop runs.
void keep_outputs(const std::string& dir, const std::vector<std::string>& args,
                  const tool_run& run)
{
    static int kept = 0;
    std::string keep = env_or("ROMTIDY_KEEP_OUTPUTS", "");
    if (keep.empty() || run.status != 0 || args.size() < 2 ||
        args[1] == "out.bin" || args[1].find('/') != std::string::npos)
        return;
    struct stat info {
    };
    if (stat((dir + "/" + args[1]).c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return;
    std::optional<std::string> srec = read_file(dir + "/" + args[1]);
    std::optional<std::string> bin = read_file(dir + "/out.bin");
    if (!srec || !bin)
        return;
    const testing::TestInfo* test =
        testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test == nullptr ? "outside" : test->test_suite_name();
    if (test != nullptr)
        name = name + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    std::filesystem::create_directories(keep);
    std::string stem = keep + "/" + name + "-" + std::to_string(kept++);
    write_file(stem + ".srec", *srec);
    write_file(stem + ".bin", *bin);
}

tool_run run_tool(const std::string& dir, const std::vector<std::string>& args,
                  const char* argv0, const std::string& tool)
{
    std::vector<std::string> words = tool_words(args, tool);
    tool_run run =
        argv0 == nullptr
            ? spawn(dir, words)
            : spawn_as(dir, words, tool.empty() ? tool_path() : tool, argv0);
    keep_outputs(dir, args, run);
    return run;
}

tool_run run_tool_console_to(const std::string& dir,
                             const std::vector<std::string>& args,
                             int console_fd, bool ignore_sigpipe)
{
    std::vector<std::string> words = tool_words(args);
    if (ignore_sigpipe)
        words.insert(words.begin(),
                     {"/bin/bash", "-c", "trap '' PIPE; exec \"$@\"", "-"});
    return spawn(dir, words, console_fd);
}

tool_run run_tool_on_terminal(const std::string& dir,
                              const std::vector<std::string>& args,
                              const std::vector<std::string>& locale)
{
    std::vector<std::string> words = tool_words(args);
    std::vector<char*> argv = argv_of(words);
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0)
        std::abort();
    if (child == 0) {
        termios modes{};
        if (tcgetattr(STDOUT_FILENO, &modes) == 0) {
            modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
            (void)tcsetattr(STDOUT_FILENO, TCSANOW, &modes);
        }
        int null_fd = open("/dev/null", O_WRONLY);
        (void)dup2(null_fd, STDERR_FILENO);
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
            (void)unsetenv(name);
        for (const std::string& setting : locale) {
            std::string::size_type eq = setting.find('=');
            (void)setenv(setting.substr(0, eq).c_str(),
                         setting.substr(eq + 1).c_str(), 1);
        }
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    tool_run result{};
    char chunk[4096];
    ssize_t n;
    // Reading the master ends with EIO once the tool has gone.
    while ((n = read(master, chunk, sizeof chunk)) > 0)
        result.console.append(chunk, static_cast<std::size_t>(n));
    close(master);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.peak_rss_kib = -1;
    return result;
}

namespace
{

// In a child before exec: the console to files, a directory, no core files.
// Only calls that are safe after fork.
void child_setup(const std::string& dir, const std::string& out_path,
                 const std::string& err_path)
{
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0 || chdir(dir.c_str()) != 0)
        _exit(127);
    rlimit no_core{0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
}

void become(uid_t uid, gid_t gid)
{
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
        _exit(126);
}

// Forks the tool with its console captured in files; `prepare` runs in the
// child just before the tool is started.
tool_process fork_tool(const std::string& dir,
                       const std::vector<std::string>& args,
                       const std::function<void()>& prepare)
{
    std::vector<std::string> words = tool_words(args);
    std::vector<char*> argv = argv_of(words);
    tool_process run;
    run.err_path = make_scratch_dir() + "/console.err";
    run.out_path = run.err_path.substr(0, run.err_path.size() - 4);
    run.pid = fork();
    if (run.pid < 0)
        std::abort();
    if (run.pid == 0) {
        child_setup(dir, run.out_path, run.err_path);
        prepare();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return run;
}

} // namespace

tool_run run_tool_as(const std::string& dir,
                     const std::vector<std::string>& args, uid_t uid, gid_t gid)
{
    return finish(fork_tool(dir, args, [uid, gid] { become(uid, gid); }));
}

tool_process start_tool_prepared(const std::string& dir,
                                 const std::vector<std::string>& args,
                                 const std::function<void()>& prepare)
{
    return fork_tool(dir, args, prepare);
}

bool finish_tool(const tool_process& process, tool_run* run, long timeout_ms)
{
    int wait_status = 0;
    if (timeout_ms < 0) {
        *run = finish(process);
        return true;
    }
    auto give_up = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(timeout_ms);
    pid_t ended = 0;
    while ((ended = waitpid(process.pid, &wait_status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (ended == 0) {
        (void)kill(process.pid, SIGKILL);
        (void)waitpid(process.pid, &wait_status, 0);
    }
    *run = result_of(process, wait_status);
    return ended != 0;
}

tool_run run_tool_prepared(const std::string& dir,
                           const std::vector<std::string>& args,
                           const std::function<void()>& prepare)
{
    return finish(fork_tool(dir, args, prepare));
}

int plain_open_as(const std::string& path, uid_t uid, gid_t gid)
{
    pid_t pid = fork();
    if (pid < 0)
        std::abort();
    if (pid == 0) {
        become(uid, gid);
        // The rights of a create-or-truncate open, without the truncation.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
        _exit(fd >= 0 ? 0 : errno);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

namespace
{

// The system calls that look at or change a file.
bool is_file_call(std::uint64_t number)
{
    static const long file_calls[] = {
#if defined(SYS_open)
        SYS_open,
#endif
#if defined(SYS_creat)
        SYS_creat,
#endif
#if defined(SYS_rename)
        SYS_rename,
#endif
#if defined(SYS_unlink)
        SYS_unlink,
#endif
#if defined(SYS_stat)
        SYS_stat,
        SYS_lstat,
#endif
#if defined(SYS_readlink)
        SYS_readlink,
#endif
#if defined(SYS_access)
        SYS_access,
#endif
#if defined(SYS_newfstatat)
        SYS_newfstatat,
#endif
#if defined(SYS_renameat)
        SYS_renameat,
#endif
        SYS_openat,
        SYS_read,
        SYS_write,
        SYS_close,
        SYS_renameat2,
        SYS_unlinkat,
        SYS_fchmod,
        SYS_fchown,
        SYS_fstat,
        SYS_statx,
        SYS_readlinkat,
        SYS_faccessat,
        SYS_umask,
        SYS_lseek,
        SYS_ioctl,
    };
    return std::any_of(std::begin(file_calls), std::end(file_calls),
                       [number](long call) {
                           return static_cast<std::uint64_t>(call) == number;
                       });
}

// The tracer and the tool take turns at each of the tool's system calls.
// On one processor each turn is a plain switch rather than a wake-up sent
// to another, several times faster: for the length of a traced run both
// keep to the processor the tracer is on.
class one_processor
{
  public:
    one_processor()
    {
        int cpu = sched_getcpu();
        cpu_set_t one;
        CPU_ZERO(&one);
        if (cpu >= 0)
            CPU_SET(static_cast<std::size_t>(cpu), &one);
        pinned_ = cpu >= 0 &&
                  sched_getaffinity(0, sizeof before_, &before_) == 0 &&
                  sched_setaffinity(0, sizeof one, &one) == 0;
    }
    one_processor(const one_processor&) = delete;
    one_processor& operator=(const one_processor&) = delete;
    ~one_processor()
    {
        if (pinned_)
            (void)sched_setaffinity(0, sizeof before_, &before_);
    }

  private:
    cpu_set_t before_{};
    bool pinned_ = false;
};

} // namespace

bool run_tool_traced(const std::string& dir,
                     const std::vector<std::string>& args,
                     const std::function<int(long)>& at_call, tool_run* run,
                     long* calls)
{
    *calls = 0;
    if (!tool_is_native())
        return false;
    one_processor pinned;
    tool_process child = fork_tool(dir, args, [] {
        // LeakSanitizer can't work under a tracer, and says so by failing.
        std::string asan = env_or("ASAN_OPTIONS", "");
        (void)setenv("ASAN_OPTIONS", (asan + ":detect_leaks=0").c_str(), 1);
        // The sanitizers read /proc/self/maps at start-up, in as many calls
        // as the layout takes: one layout for every run keeps call N the
        // same call in each.
        (void)personality(ADDR_NO_RANDOMIZE);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(125);
    });
    int wait_status = 0;
    // The first stop is at the new program's start.
    if (waitpid(child.pid, &wait_status, 0) != child.pid ||
        !WIFSTOPPED(wait_status)) {
        *run = finish(child);
        return false;
    }
    (void)ptrace(PTRACE_SETOPTIONS, child.pid, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    bool entering = true;
    long deliver = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child.pid, nullptr, deliver) != 0)
            break;
        deliver = 0;
        if (waitpid(child.pid, &wait_status, 0) != child.pid ||
            !WIFSTOPPED(wait_status))
            break;
        int stop = WSTOPSIG(wait_status);
        if (stop != (SIGTRAP | 0x80)) {
            // A signal on its way to the tool: let it through.
            deliver = stop;
            continue;
        }
        __ptrace_syscall_info info{};
        if (entering &&
            ptrace(PTRACE_GET_SYSCALL_INFO, child.pid,
                   // NOLINTNEXTLINE(performance-no-int-to-ptr)
                   reinterpret_cast<void*>(sizeof info), &info) > 0 &&
            info.op == PTRACE_SYSCALL_INFO_ENTRY &&
            is_file_call(info.entry.nr)) {
            int signal_number = at_call(++*calls);
            if (signal_number != 0)
                (void)kill(child.pid, signal_number);
        }
        entering = !entering;
    }
    // A tool killed while stopped is gone before it can be resumed.
    while (!WIFEXITED(wait_status) && !WIFSIGNALED(wait_status))
        if (waitpid(child.pid, &wait_status, 0) != child.pid)
            break;
    int status = wait_status;
    tool_run result{};
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.console = read_file(child.out_path).value_or("");
    result.errors = read_file(child.err_path).value_or("");
    result.peak_rss_kib = -1;
    *run = result;
    return true;
}

pid_t start_tool(const std::string& dir, const std::vector<std::string>& args)
{
    int null_fd = open("/dev/null", O_WRONLY);
    pid_t pid = start(dir, tool_words(args), null_fd).pid;
    close(null_fd);
    return pid;
}

tool_run run_tool_measured(const std::string& dir,
                           const std::vector<std::string>& args)
{
    // The helper is a small process of its own, so the figure is the tool's
    // and not this test process's, whose memory a spawned child shares.
    // Under an emulator the figure is the emulator's, which holds the
    // tool's memory as its own.
    std::string rss_path = make_scratch_dir() + "/rss";
    std::vector<std::string> words = build_launcher();
    words.insert(words.end(), {ROMTIDY_PEAK_RSS, rss_path});
    std::vector<std::string> tool = tool_words(args);
    words.insert(words.end(), tool.begin(), tool.end());
    tool_run result = spawn(dir, words);
    result.peak_rss_kib = std::stol(read_file(rss_path).value_or("-1"));
    return result;
}

std::string host_lines(const std::string& lf_text)
{
    if (!windows_tool())
        return lf_text;
    std::string text;
    for (char c : lf_text) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    return text;
}

bool tool_is_native()
{
    return !windows_tool();
}

bool tool_under_node()
{
    return env_or("ROMTIDY_WASM", "0")[0] == '1';
}

std::string banner()
{
    static std::string line;
    if (!line.empty())
        return line;
    if (tool_is_native())
        return line = tool_path() + " for motorola-s ver 2.00\n";
    // Under Wine argv[0] is whatever Windows makes of the path; learn it
    // once from a run on an empty input.
    std::string dir = make_scratch_dir();
    write_file(dir + "/empty.srec", "");
    std::string console = run_tool(dir, {"empty.srec", "o.srec"}).console;
    std::string::size_type end = console.find('\n');
    line = console.substr(0, end == std::string::npos ? 0 : end);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line += "\n";
}

void check_run(const std::string& input, const expected_run& expected,
               const std::vector<std::string>& extra, const std::string& tool)
{
    std::string dir = make_scratch_dir();
    write_file(dir + "/in.srec", input);
    long long old_time = place_old_outputs(dir);
    std::vector<std::string> args = {"in.srec", "o.srec"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string shown_tool = tool.empty() ? tool_path() : tool;
    tool_run run = run_tool(dir, args, nullptr, tool);

    std::string head =
        tool.empty() ? banner() : shown_tool + " for motorola-s ver 2.00\n";
    EXPECT_EQ(run.status, expected.status);
    EXPECT_EQ(run.console, host_lines(head + expected.console));
    if (tool_is_native()) {
        EXPECT_EQ(run.errors, expected.errors);
    }
    if (expected.status == 0) {
        EXPECT_EQ(read_file(dir + "/o.srec"), expected.srec);
        EXPECT_EQ(read_file(dir + "/out.bin"), expected.bin);
        return;
    }
    expect_old_outputs(dir, old_time);
}
