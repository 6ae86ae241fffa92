// Unit tests of the system's file calls behind file_ops (POSIX): the
// descriptors they open stay above standard error's even when the caller
// left 0 to 2 closed, and a failed open keeps the system's reason; the
// rename that replaces nothing, made of a link and an unlink where a file
// system has no RENAME_NOREPLACE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "file_calls.hpp"
#include "file_calls_host.hpp"
#include "unit_support.hpp"

namespace
{

// Runs `action` with descriptor `fd` closed, then gives it back.
template <typename Action> void with_closed(int fd, Action action)
{
    int saved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(close(fd), 0);
    action();
    ASSERT_EQ(dup2(saved, fd), fd);
    ASSERT_EQ(close(saved), 0);
}

TEST(file_calls, open_at_keeps_clear_of_standard_descriptors)
{
    restore_file_ops();
    std::string path = scratch_file("old");
    for (int fd : {0, 2}) {
        SCOPED_TRACE(fd);
        int opened = -1;
        int missing = 0;
        int reason = 0;
        with_closed(fd, [&] {
            opened = file_ops.open_at(current_directory, path.c_str(),
                                      open_write, 0644);
            errno = 0;
            missing =
                file_ops.open_at(current_directory, (path + ".missing").c_str(),
                                 open_write, 0644);
            reason = errno;
        });
        EXPECT_GT(opened, 2);
        if (opened >= 0) {
            EXPECT_EQ(close(opened), 0);
        }
        EXPECT_EQ(missing, -1);
        EXPECT_EQ(reason, ENOENT);
    }
    (void)std::remove(path.c_str());
}

std::string contents(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        for (int c = 0; (c = std::fgetc(f)) != EOF;)
            text += static_cast<char>(c);
        (void)std::fclose(f);
    }
    return text;
}

int system_link(int /*dir*/, const char* from, const char* to)
{
    return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int no_links(int /*dir*/, const char* /*from*/, const char* /*to*/)
{
    errno = EPERM;
    return -1;
}

// The file moves to a free name with one link and nothing at its old
// name; a taken name keeps its file and the run's, and says EEXIST; a
// file system without hard links gets a plain rename.
TEST(file_calls, rename_by_link_replaces_nothing)
{
    restore_file_ops();
    struct link_case {
        const char* name;
        bool taken;
        int (*link_at)(int, const char*, const char*);
        int result;
        int error; // when it fails
    } cases[] = {
        {"free_name", false, system_link, 0, 0},
        {"taken_name", true, system_link, -1, EEXIST},
        {"no_hard_links", false, no_links, 0, 0},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string from = scratch_file("new");
        std::string to = from + ".to";
        if (c.taken) {
            FILE* f = std::fopen(to.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            (void)std::fputs("theirs", f);
            (void)std::fclose(f);
        }
        errno = 0;
        EXPECT_EQ(rename_by_link(current_directory, from.c_str(), to.c_str(),
                                 c.link_at),
                  c.result);
        if (c.result != 0) {
            EXPECT_EQ(errno, c.error);
        }
        struct stat st {
        };
        ASSERT_EQ(stat(to.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1U);
        EXPECT_EQ(contents(to), c.taken ? "theirs" : "new");
        EXPECT_EQ(contents(from), c.taken ? "new" : "");
        EXPECT_EQ(access(from.c_str(), F_OK) == 0, c.taken);
        (void)std::remove(from.c_str());
        (void)std::remove(to.c_str());
    }
}

} // namespace
