// Runs the built romtidy in a scratch directory and reads back what it left.
#ifndef ROMTIDY_TESTS_HARNESS_HPP
#define ROMTIDY_TESTS_HARNESS_HPP

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct tool_run {
    int status;          // exit status, or -1 when the tool did not exit
    int signal;          // the signal that ended it, or 0
    std::string console; // everything on standard output
    std::string errors;  // everything on standard error
    long peak_rss_kib;   // peak resident set size, from run_tool_measured
};

// A new empty directory, removed with everything in it at exit.
std::string make_scratch_dir();
void write_file(const std::string& path, const std::string& bytes);
// Sets a file's modification time to a fixed moment in the past; returns it.
long long age_file(const std::string& path);
long long modification_time(const std::string& path);
std::optional<std::string> read_file(const std::string& path);
std::string fixture(const std::string& name);

// Every name in `dir`, sorted; and the ones beginning with '.', which the
// tool gives its temporary files.
std::vector<std::string> entries(const std::string& dir);
std::vector<std::string> temporaries(const std::string& dir);

// The outputs an earlier run left: o.srec and out.bin holding these bytes,
// with a modification time in the past, which a failed run must keep.
inline const std::string old_srec = "old output\n";
inline const std::string old_bin = "old binary";
// Puts them in `dir`; returns their modification time.
long long place_old_outputs(const std::string& dir);
// Both still there, bytes and modification time (`mtime`, when given).
void expect_old_outputs(const std::string& dir, long long mtime = -1);

// Runs romtidy with `args` in `dir`, directly or through a launcher: the
// emulator of a cross build's target processor, or ROMTIDY_LAUNCHER (words
// separated by spaces, say wine) when set.  argv[0] is the tool's path
// unless `argv0` names another (a relative path under a launcher).  `tool`
// picks another build of the tool from beside the tests.
tool_run run_tool(const std::string& dir, const std::vector<std::string>& args,
                  const char* argv0 = nullptr, const std::string& tool = "");

// What one run on an input should give: its status, the console after the
// banner, standard error, and for a completed run both files.
struct expected_run {
    int status;
    std::string console;
    std::string errors;
    std::string srec;
    std::string bin;
};
// Runs `input` as in.srec with output o.srec (and `extra` arguments) next to
// old outputs, and checks every byte the run leaves; a failed run must keep
// the old outputs, bytes and modification time.
void check_run(const std::string& input, const expected_run& expected,
               const std::vector<std::string>& extra = {},
               const std::string& tool = "");
// The same run with the console on `console_fd` (not captured), and
// SIGPIPE ignored when asked.
tool_run run_tool_console_to(const std::string& dir,
                             const std::vector<std::string>& args,
                             int console_fd, bool ignore_sigpipe = false);
// The same run with the console on a pseudo-terminal (line feeds kept as
// they are) and only the locale variables in `locale` ("LANG=C.UTF-8",
// say) set; standard error is discarded.
tool_run run_tool_on_terminal(const std::string& dir,
                              const std::vector<std::string>& args,
                              const std::vector<std::string>& locale);
// Starts the tool with its console discarded; the caller waits for it.
pid_t start_tool(const std::string& dir, const std::vector<std::string>& args);
// The same run, with peak_rss_kib measured (POSIX builds only).
tool_run run_tool_measured(const std::string& dir,
                           const std::vector<std::string>& args);

// The same run as the user `uid` (group `gid`, no other groups), with the
// console captured; needs root.
tool_run run_tool_as(const std::string& dir,
                     const std::vector<std::string>& args, uid_t uid,
                     gid_t gid);
// A run started in the background, its console captured in files as
// run_tool_as captures it; `prepare` runs in the child just before the tool
// starts (a limit set, a signal blocked, a descriptor closed), and may make
// only calls that are safe after fork.
struct tool_process {
    pid_t pid;
    std::string out_path; // empty when the console goes elsewhere
    std::string err_path;
};
tool_process start_tool_prepared(const std::string& dir,
                                 const std::vector<std::string>& args,
                                 const std::function<void()>& prepare);
// Waits for it to end, for at most `timeout_ms` when that is not negative;
// false, with the tool killed, when it was still running then.
bool finish_tool(const tool_process& process, tool_run* run,
                 long timeout_ms = -1);
// Both in one: the run, waited for.
tool_run run_tool_prepared(const std::string& dir,
                           const std::vector<std::string>& args,
                           const std::function<void()>& prepare);
// What a plain create-or-truncate open of the existing `path` gives the
// user `uid` (asked without truncating it): 0, or the system's reason.
// Needs root.
int plain_open_as(const std::string& path, uid_t uid, gid_t gid);
// The same run under ptrace (native tool only): before each system call of
// the tool that looks at or changes a file (open, read, write, close,
// rename, unlink, stat, chmod, ...), `at_call` is given the call's number
// among them (from 1) and returns a signal to send the tool then, or 0.
// *calls is set to the number of such calls the run made; false when the
// tool can't be traced here.
bool run_tool_traced(const std::string& dir,
                     const std::vector<std::string>& args,
                     const std::function<int(long)>& at_call, tool_run* run,
                     long* calls);

// Console text as the host writes it: LF becomes CR LF where the tool runs
// under a Windows console convention (the Windows build, ROMTIDY_WINDOWS=1).
std::string host_lines(const std::string& lf_text);
// The banner line that run_tool's default argv[0] produces.
std::string banner();
// Whether the tool is a POSIX build, run directly or under an emulator of
// its processor, with POSIX files, signals, terminals and messages; false
// for the Windows build under Wine.
bool tool_is_native();
// Whether the tool is the WebAssembly build, run by node (ROMTIDY_WASM=1):
// native in its files, terminals and messages, but node takes the signals
// (it ignores SIGPIPE, unblocks every signal at start and ends at SIGTERM
// without the program's cleanup), has no calls for extended attributes or
// statx's file attributes, and the process's memory is node's.
bool tool_under_node();

#endif
