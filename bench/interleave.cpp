// interleave ROUNDS FILE [cpu]: times commands side by side in interleaved
// rounds.
//
// FILE holds one command a line, "NAME ARG0 ARG1 ...", split at spaces and
// run directly (no shell), its output sent to /dev/null.  Each round runs
// every command once, in file order (A B C A B C ...), so that a slow spell
// of a shared machine falls on all of them alike.  For each command it
// prints, tab-separated: its name, the median wall time in milliseconds,
// the median over rounds of its time divided by the first command's time in
// the same round with that ratio's 25th and 75th percentiles, the same
// against the second command, and its peak resident set size in MiB.
// With "cpu" the times are the processor time (user and system) that each
// run used instead of its wall time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

struct command {
    std::string name;
    std::vector<std::string> words;
    std::vector<double> seconds;
    long peak_kib = 0;
};

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) +
           static_cast<double>(t.tv_nsec) * 1e-9;
}

bool cpu_time = false;

double seconds_of(const timeval& t)
{
    return static_cast<double>(t.tv_sec) +
           static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs one command; its time in seconds, or a negative number when it
// failed.
double run(command& c)
{
    std::vector<char*> argv;
    argv.reserve(c.words.size() + 1);
    for (std::string& word : c.words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    double start = now();
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return -1;
    double elapsed =
        cpu_time ? seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)
                 : now() - start;
    c.peak_kib = std::max(c.peak_kib, usage.ru_maxrss);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    double at = q * static_cast<double>(values.size() - 1);
    auto low = static_cast<std::size_t>(at);
    std::size_t high = std::min(low + 1, values.size() - 1);
    double part = at - static_cast<double>(low);
    return values[low] * (1 - part) + values[high] * part;
}

} // namespace

int main(int argc, char** argv)
{
    cpu_time = argc == 4 && std::string(argv[3]) == "cpu";
    if (argc != 3 && !cpu_time) {
        (void)std::fprintf(stderr, "usage: interleave ROUNDS FILE [cpu]\n");
        return 2;
    }
    auto rounds = static_cast<int>(std::strtol(argv[1], nullptr, 10));
    std::ifstream in(argv[2]);
    std::vector<command> commands;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        command c;
        words >> c.name;
        for (std::string w; words >> w;)
            c.words.push_back(w);
        if (!c.words.empty())
            commands.push_back(c);
    }
    if (commands.empty() || rounds < 1)
        return 2;
    // One warm-up round: page cache, dynamic loader, CPU frequency.
    for (command& c : commands)
        if (run(c) < 0) {
            (void)std::fprintf(stderr, "interleave: %s failed\n",
                               c.name.c_str());
            return 1;
        }
    for (int r = 0; r < rounds; ++r)
        for (command& c : commands)
            c.seconds.push_back(run(c));
    const command& second = commands[commands.size() > 1 ? 1 : 0];
    const command& first = commands.front();
    for (const command& c : commands) {
        std::printf("%s\t%.3f", c.name.c_str(),
                    quantile(c.seconds, 0.5) * 1000);
        for (const command* base : {&first, &second}) {
            std::vector<double> ratios;
            for (std::size_t r = 0; r < c.seconds.size(); ++r)
                ratios.push_back(c.seconds[r] / base->seconds[r]);
            std::printf("\t%.3f\t%.3f\t%.3f", quantile(ratios, 0.5),
                        quantile(ratios, 0.25), quantile(ratios, 0.75));
        }
        std::printf("\t%.2f\n", static_cast<double>(c.peak_kib) / 1024);
    }
    return 0;
}
