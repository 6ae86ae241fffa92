// peak_rss FILE PROGRAM [ARGS...]: runs PROGRAM and writes its peak resident
// set size in KiB to FILE; exits with PROGRAM's status.  Being a small
// process of its own, it keeps the measurement free of the memory of
// whatever started it.
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 127;
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return 127;
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr)
        return 127;
    bool written = std::fprintf(out, "%ld\n", usage.ru_maxrss) > 0;
    written = std::fclose(out) == 0 && written;
    if (!written)
        return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
