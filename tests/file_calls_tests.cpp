// Unit tests of the system's file calls behind file_ops (POSIX): the
// descriptors they open stay above standard error's even when the caller
// left 0 to 2 closed, and a failed open keeps the system's reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "file_calls.hpp"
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

} // namespace
