// Unit tests that hold every fast kernel to its plain twin: exhaustively
// where the domain is small enough, on random buffers otherwise.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels.hpp"

namespace
{

// Each of `values` at every position of a buffer of `n` letters: the first
// control character is found at the same place as by the plain scan, and
// nothing past the buffer is read (the sanitizer build checks that).
void scan_every_position(std::size_t n, const std::vector<int>& values)
{
    std::vector<char> buffer(n, 'A');
    ASSERT_EQ(find_control(buffer.data(), n), n);
    ASSERT_TRUE(free_of_controls(buffer.data(), n));
    for (std::size_t at = 0; at < n; ++at)
        for (int value : values) {
            std::vector<char> probe(buffer);
            probe[at] = static_cast<char>(value);
            ASSERT_EQ(find_control(probe.data(), n),
                      find_control_plain(probe.data(), n))
                << n << " bytes, " << value << " at " << at;
            ASSERT_EQ(free_of_controls(probe.data(), n),
                      free_of_controls_plain(probe.data(), n))
                << n << " bytes, " << value << " at " << at;
        }
}

// Every byte value at every position of buffers up to 40 bytes long.
TEST(kernels, find_control_matches_plain_scan)
{
    std::vector<int> every_byte(256);
    for (int value = 0; value < 256; ++value)
        every_byte[static_cast<std::size_t>(value)] = value;
    for (std::size_t n = 0; n <= 40; ++n)
        ASSERT_NO_FATAL_FAILURE(scan_every_position(n, every_byte));
}

// Buffers long enough for the wide steps, 41 to 300 bytes: a control
// character, or a byte beside the control range, at every position.
TEST(kernels, controls_found_in_long_buffers)
{
    for (std::size_t n = 41; n <= 300; ++n)
        ASSERT_NO_FATAL_FAILURE(scan_every_position(
            n, {0x00, 0x0A, 0x0D, 0x1A, 0x1F, 0x20, 0x7F, 0x80, 0xFF}));
}

TEST(kernels, find_control_matches_on_random_buffers)
{
    std::mt19937 random(7); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<int> byte(0, 255);
    for (int trial = 0; trial < 20000; ++trial) {
        std::size_t n = static_cast<std::size_t>(byte(random)) % 80;
        std::vector<char> buffer(n);
        // Mostly printable, so that control characters land anywhere.
        for (char& c : buffer)
            c = static_cast<char>(byte(random) < 240 ? 0x20 + byte(random) % 95
                                                     : byte(random));
        ASSERT_EQ(find_control(buffer.data(), n),
                  find_control_plain(buffer.data(), n));
        ASSERT_EQ(free_of_controls(buffer.data(), n),
                  free_of_controls_plain(buffer.data(), n));
    }
}

// Decodes `pairs` pairs of `field` with the kernel and with the plain loop
// into buffers with the same filling, and compares the count, the sum and
// the whole buffers: nothing may be stored for a bad pair or after it.
::testing::AssertionResult decodes_like_plain(const std::string& field,
                                              std::size_t pairs)
{
    std::vector<std::uint8_t> fast(pairs + 8, 0x5A);
    std::vector<std::uint8_t> plain(pairs + 8, 0x5A);
    unsigned fast_sum = 3;
    unsigned plain_sum = 3;
    std::size_t n = decode_pairs(field.data(), pairs, fast.data(), &fast_sum);
    std::size_t m =
        decode_pairs_plain(field.data(), pairs, plain.data(), &plain_sum);
    if (n != m || fast_sum != plain_sum || fast != plain)
        return ::testing::AssertionFailure()
               << "decoded " << n << " against " << m << ", sum " << fast_sum
               << " against " << plain_sum;
    return ::testing::AssertionSuccess();
}

// Every pair of characters in every lane of fields of 8 to 35 pairs, which
// puts it in each vector of the kernel and in the tail after the last
// vector: the same bytes, the same sum and the same stopping place.
TEST(kernels, decode_pairs_matches_plain_for_every_pair_in_every_lane)
{
    std::string good;
    for (int i = 0; i < 70; ++i)
        good += "0123456789ABCDEFabcdef"[i % 22];
    for (std::size_t pairs : {8U, 16U, 19U, 35U})
        for (std::size_t lane = 0; lane < pairs; ++lane)
            for (int high = 0; high < 256; ++high)
                for (int low = 0; low < 256; ++low) {
                    std::string field = good.substr(0, 2 * pairs);
                    field[2 * lane] = static_cast<char>(high);
                    field[2 * lane + 1] = static_cast<char>(low);
                    ASSERT_TRUE(decodes_like_plain(field, pairs))
                        << pairs << " " << lane << " " << high << " " << low;
                }
}

TEST(kernels, decode_pairs_matches_plain_on_random_fields)
{
    std::mt19937 random(11); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<int> byte(0, 255);
    const char digits[] = "0123456789ABCDEFabcdef";
    for (int trial = 0; trial < 20000; ++trial) {
        std::size_t pairs = static_cast<std::size_t>(byte(random)) % 253;
        std::string field(2 * pairs, '0');
        for (char& c : field)
            c = byte(random) < 254 ? digits[byte(random) % 22]
                                   : static_cast<char>(byte(random));
        ASSERT_TRUE(decodes_like_plain(field, pairs)) << pairs;
    }
}

// Every byte value at every position of buffers up to 40 cells, erased or
// occupied around it, and random buffers of short runs: the runs end where
// the plain loops say.
TEST(kernels, leading_runs_match_plain)
{
    auto same_from = [](const std::uint8_t* cells, std::size_t n) {
        return leading_erased(cells, n) == leading_erased_plain(cells, n) &&
               leading_occupied(cells, n) == leading_occupied_plain(cells, n);
    };
    auto same = [&](const std::vector<std::uint8_t>& cells) {
        return same_from(cells.data(), cells.size());
    };
    for (int around : {0xFF, 0x00, 0x7F})
        for (std::size_t n = 0; n <= 40; ++n) {
            ASSERT_TRUE(same(std::vector<std::uint8_t>(
                n, static_cast<std::uint8_t>(around))))
                << n;
            for (std::size_t at = 0; at < n; ++at)
                for (int value = 0; value < 256; ++value) {
                    std::vector<std::uint8_t> cells(
                        n, static_cast<std::uint8_t>(around));
                    cells[at] = static_cast<std::uint8_t>(value);
                    ASSERT_TRUE(same(cells))
                        << n << " " << at << " " << value << " in " << around;
                }
        }
    std::mt19937 random(11); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<int> byte(0, 255);
    for (int trial = 0; trial < 20000; ++trial) {
        std::vector<std::uint8_t> cells(static_cast<std::size_t>(byte(random)));
        for (std::uint8_t& cell : cells)
            cell = byte(random) < 200 ? std::uint8_t{0xFF}
                                      : static_cast<std::uint8_t>(byte(random));
        for (std::size_t start = 0; start < cells.size(); ++start)
            ASSERT_TRUE(same_from(cells.data() + start, cells.size() - start))
                << cells.size() << " from " << start;
    }
}

// Lines of the summary's runs: one different line at every position of
// runs up to 70 long (past the sixteen-at-a-time loop and its overlapping
// last sixteen), and random runs of few lines, from every start.
TEST(kernels, leading_same_matches_plain)
{
    auto same = [](const std::vector<std::uint16_t>& lines, std::size_t from) {
        return leading_same(lines.data() + from, lines.size() - from) ==
               leading_same_plain(lines.data() + from, lines.size() - from);
    };
    for (std::size_t n = 0; n <= 70; ++n) {
        ASSERT_TRUE(same(std::vector<std::uint16_t>(n, 7), 0)) << n;
        for (std::size_t at = 0; at < n; ++at)
            // Some differ from 7 in their high byte alone.
            for (unsigned other : {0U, 6U, 8U, 0xFFFFU, 0x8007U, 0x0107U}) {
                std::vector<std::uint16_t> lines(n, 7);
                lines[at] = static_cast<std::uint16_t>(other);
                ASSERT_TRUE(same(lines, 0)) << n << " " << at << " " << other;
            }
    }
    std::mt19937 random(13); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<int> byte(0, 255);
    for (int trial = 0; trial < 5000; ++trial) {
        std::vector<std::uint16_t> lines(
            static_cast<std::size_t>(byte(random)));
        for (std::uint16_t& line : lines)
            line = static_cast<std::uint16_t>(
                byte(random) < 240 ? 3 : byte(random) % 4);
        for (std::size_t from = 0; from < lines.size(); ++from)
            ASSERT_TRUE(same(lines, from)) << lines.size() << " from " << from;
    }
}

// Every length up to 70 at every alignment, within guard cells that must
// stay as they were.
TEST(kernels, fill_lines_matches_plain)
{
    for (std::size_t n = 0; n <= 70; ++n)
        for (std::size_t start = 0; start < 4; ++start) {
            std::vector<std::uint16_t> fast(80, 5);
            std::vector<std::uint16_t> plain(80, 5);
            fill_lines(fast.data() + start, n, 0x1234U);
            fill_lines_plain(plain.data() + start, n, 0x1234U);
            ASSERT_EQ(fast, plain) << n << " from " << start;
            ASSERT_EQ(std::count(plain.begin(), plain.end(), 0x1234U),
                      static_cast<std::ptrdiff_t>(n));
        }
}

// Every byte value at every position of a row, and random rows: the same
// digits and the same sum.
TEST(kernels, encode_sixteen_matches_plain)
{
    std::mt19937 random(5); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    auto same = [](const std::uint8_t* row) {
        char fast[32];
        char plain[32];
        unsigned fast_sum = encode_sixteen(row, fast);
        unsigned plain_sum = encode_sixteen_plain(row, plain);
        return fast_sum == plain_sum && std::memcmp(fast, plain, 32) == 0;
    };
    for (std::size_t at = 0; at < 16; ++at)
        for (int value = 0; value < 256; ++value) {
            std::uint8_t row[16];
            std::memset(row, 0xA5, sizeof row);
            row[at] = static_cast<std::uint8_t>(value);
            ASSERT_TRUE(same(row)) << at << " " << value;
        }
    for (int trial = 0; trial < 10000; ++trial) {
        std::uint8_t row[16];
        for (std::uint8_t& b : row)
            b = static_cast<std::uint8_t>(random());
        ASSERT_TRUE(same(row));
    }
}

} // namespace
