/*
 * Gives the unit tests their shared helpers, which turn console output and whole files into
 * strings that can be compared and write reader input to uniquely named files.
 */
#include "unit_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "console.hpp"

std::string console_of(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    // Must come before the capture ends, or text the console still holds would miss the returned
    // string.
    console_flush();
    return testing::internal::GetCapturedStdout();
}

std::string file_bytes(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return "<missing>";
    std::string bytes;
    char piece[4096];
    std::size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0)
        bytes.append(piece, n);
    (void)std::fclose(f);
    return bytes;
}

std::string scratch_file(const std::string& content)
{
    static int serial = 0;
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps test programs running side by side apart, and serial keeps one
    // program's files apart.
    std::string path = std::string(tmp != nullptr ? tmp : "/tmp") +
                       "/romtidy-unit-" + std::to_string(::getpid()) + "-" +
                       std::to_string(serial++);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), f),
              content.size());
    EXPECT_EQ(std::fclose(f), 0);
    return path;
}
