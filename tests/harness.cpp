// Test harness: process control and file helpers for the end-to-end tests.
#include "harness.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

std::vector<std::string> scratch_dirs;

void remove_scratch_dirs()
{
    for (const std::string& dir : scratch_dirs) {
        std::string command = "rm -rf '" + dir + "'";
        if (std::system(command.c_str()) != 0)
            continue;
    }
}

const char* env_or(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string tool_path()
{
    return env_or("ROMTIDY_TOOL", ROMTIDY_TOOL);
}

std::string launcher()
{
    return env_or("ROMTIDY_LAUNCHER", "");
}

} // namespace

std::string make_scratch_dir()
{
    if (scratch_dirs.empty())
        std::atexit(remove_scratch_dirs);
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

tool_run run_tool(const std::string& dir, const std::vector<std::string>& args,
                  const char* argv0)
{
    std::string tool = tool_path();
    std::vector<std::string> words;
    std::string program = tool;
    if (!launcher().empty()) {
        program = launcher();
        words.push_back(program);
        words.push_back(tool);
    } else {
        words.push_back(argv0 ? argv0 : tool);
    }
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    std::string out_path = make_scratch_dir() + "/console";
    std::string err_path = out_path + ".err";
    pid_t child = fork();
    if (child == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int nothing = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || nothing < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        dup2(nothing, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    tool_run result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.console = read_file(out_path).value_or("");
    result.errors = read_file(err_path).value_or("");
    if (!launcher().empty())
        result.errors.clear(); // the launcher's own chatter
    return result;
}

std::string host_lines(const std::string& lf_text)
{
    if (env_or("ROMTIDY_CRLF", "0")[0] != '1')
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
    return launcher().empty();
}

std::string banner()
{
    static std::string line;
    if (!line.empty())
        return line;
    if (tool_is_native())
        return line = tool_path() + " for motorola-s ver 2.00\n";
    // Under a launcher argv[0] is whatever the host makes of the path; learn
    // it once from a run on an empty input.
    std::string dir = make_scratch_dir();
    write_file(dir + "/empty.srec", "");
    std::string console = run_tool(dir, {"empty.srec", "o.srec"}).console;
    std::string::size_type end = console.find('\n');
    line = console.substr(0, end == std::string::npos ? 0 : end);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line += "\n";
}
