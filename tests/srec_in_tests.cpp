// Unit tests of the reader: the hex decoder, and inputs read with
// read_records, whose stored bytes are looked at in the image itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console.hpp"
#include "digits.hpp"
#include "expected.hpp"
#include "kernels.hpp"
#include "memory_image.hpp"
#include "run.hpp"
#include "srec_in.hpp"
#include "unit_support.hpp"

namespace
{

TEST(hex, digit_values_for_every_byte)
{
    for (int c = 0; c < 256; ++c) {
        int expected = -1;
        if (c >= '0' && c <= '9')
            expected = c - '0';
        else if (c >= 'A' && c <= 'F')
            expected = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            expected = c - 'a' + 10;
        EXPECT_EQ(hex_digit(static_cast<char>(c)), expected) << c;
        EXPECT_EQ(hex_digit_of(static_cast<char>(c)), expected) << c;
    }
}

TEST(hex, bytes_and_words)
{
    struct {
        const char* text;
        int byte;
        int word;
    } cases[] = {
        {"0000", 0x00, 0x0000}, {"FFff", 0xFF, 0xFFFF}, {"7fFE", 0x7F, 0x7FFE},
        {"1G00", -1, -1},       {"G100", -1, -1},       {"12G0", 0x12, -1},
        {"123", 0x12, -1},      {"1", -1, -1},          {"", -1, -1},
        {"12 4", 0x12, -1},
    };
    // The value of the first `pairs` pairs, or -1 when one is not hex.
    auto decoded = [](const char* text, std::size_t pairs) {
        // NULs after the text, so that a short one ends in a character
        // that is not a digit.
        std::string padded(text);
        padded.resize(8, '\0');
        std::uint8_t bytes[2];
        unsigned sum = 0;
        if (decode_pairs(padded.data(), pairs, bytes, &sum) != pairs)
            return -1;
        return pairs == 1 ? bytes[0] : bytes[0] << 8 | bytes[1];
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decoded(c.text, 1), c.byte);
        EXPECT_EQ(decoded(c.text, 2), c.word);
    }
}

// The data field is decoded many characters at a time; every position of a
// block must still stop exactly at the first character that is not a digit,
// with the bytes before it stored and none after.
TEST(reader, data_field_stops_at_first_bad_character)
{
    const char bad_chars[] = {'G', 'g',  '@',    '`',    '/',    ':',
                              ' ', '\t', '\x01', '\x7F', '\x80', '\xFF'};
    for (unsigned n : {8U, 16U, 21U}) {
        std::string data;
        for (unsigned i = 0; i < n; ++i)
            data += static_cast<char>(0x10 + i * 7);
        std::string good = record(0x0100, data);
        for (std::size_t pos = 0; pos < std::size_t{2} * n; ++pos) {
            for (char bad : bad_chars) {
                SCOPED_TRACE(testing::Message() << n << " bytes, char " << pos
                                                << " = " << int(bad));
                std::string line = good;
                line[8 + pos] = bad;
                reset_run();
                std::string path = scratch_file(line);
                testing::internal::CaptureStderr();
                EXPECT_FALSE(read_records(path.c_str()));
                testing::internal::GetCapturedStderr();
                (void)std::remove(path.c_str());
                for (unsigned i = 0; i < n; ++i)
                    ASSERT_EQ(image[0x100 + i],
                              i < pos / 2 ? 0x10 + i * 7 : 0xFF)
                        << i;
            }
        }
    }
}

TEST(reader, every_digit_of_either_case_decodes)
{
    const std::string digits = "0123456789ABCDEFabcdef";
    std::string data;
    unsigned sum = 0;
    std::vector<unsigned> values;
    for (std::size_t i = 0; i + 1 < 2 * digits.size(); i += 2) {
        char high = digits[i % digits.size()];
        char low = digits[(i + 1) % digits.size()];
        data += high;
        data += low;
        values.push_back(
            static_cast<unsigned>(hex_digit(high) * 16 + hex_digit(low)));
        sum += values.back();
    }
    unsigned count = static_cast<unsigned>(values.size()) + 3;
    sum += count + 0x02 + 0x00;
    std::string line =
        "S1" + hex2(count) + "0200" + data + hex2(0xFF - (sum & 0xFF)) + "\n";
    reset_run();
    std::string path = scratch_file(line);
    EXPECT_TRUE(read_records(path.c_str()));
    (void)std::remove(path.c_str());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(image[0x200 + i], values[i]) << i;
}

// A short line must fail on its own text, whatever an earlier input (or an
// earlier run in this process) left in the input block after it.
TEST(reader, never_reads_an_earlier_input_again)
{
    const std::string earlier = walkthrough + walkthrough;
    for (const char* probe : {"S\n", "S1\n", "S10\n", "S107\n", "S1070100\n",
                              "S\r\n", "S1\x1A", "S10701"}) {
        SCOPED_TRACE(probe);
        std::string first = scratch_file(earlier);
        std::string second = scratch_file(probe);
        reset_run();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(read_records(first.c_str()));
        reset_run();
        EXPECT_FALSE(read_records(second.c_str()));
        console_flush();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_GT(low_address, high_address);
        (void)std::remove(first.c_str());
        (void)std::remove(second.c_str());
    }
}

} // namespace
