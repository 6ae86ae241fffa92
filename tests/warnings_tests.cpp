// Unit tests of the warnings: the block copied from the template and
// patched, and the batches of a run of refused bytes, each held to the
// plain block printed line by line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "console.hpp"
#include "unit_support.hpp"
#include "warnings.hpp"

namespace
{

// One block through the template.
void warn_overlap(unsigned address, unsigned old_value, unsigned new_value)
{
    auto kept = static_cast<std::uint8_t>(old_value);
    auto offered = static_cast<std::uint8_t>(new_value);
    warn_overlaps(address, &kept, &offered, 1);
}

std::string captured(void (*warn)(unsigned, unsigned, unsigned),
                     unsigned address, unsigned old_value, unsigned new_value)
{
    return console_of([&] { warn(address, old_value, new_value); });
}

// The template, copied and patched, prints what the plain block prints,
// for every value in every field, record after record.
TEST(warnings, template_matches_plain_block)
{
    reset_warnings();
    const char* records[] = {"S1 first", "S1050100AABB94", ""};
    std::int16_t line = 1;
    for (const char* text : records) {
        set_warned_record({"in.srec", line, text, 1});
        ++line;
        for (unsigned value = 0; value < 256; value += 5)
            for (unsigned address : {0x0000U, 0x1234U, 0x7FFEU, 0xABCDU}) {
                ASSERT_EQ(
                    captured(warn_overlap, address, value, 255 - value),
                    captured(warn_overlap_plain, address, value, 255 - value));
            }
    }
}

// A run of refused bytes is printed in batches, each block copied from the
// template: the same text as one plain block per byte, for runs that fill a
// console batch and spill into the next, for line numbers past the 16-bit
// wrap, and for record lines that only the plain path can hold.
TEST(warnings, batches_match_plain_blocks)
{
    struct named {
        std::string input_name;
        std::string record;
        std::int16_t line;
    };
    // The four fixed lines: a block less its record line "\t n(1) x\n".
    reset_warnings();
    set_warned_record({"n", 1, "x", 1});
    std::size_t fixed = captured(warn_overlap_plain, 0, 0, 0).size() -
                        std::strlen("\t n(1) x\n");
    // A name that leaves the template room for "\t NAME(0) \n" but not for
    // a longer line number.
    std::string tight_name(console_reserve_limit - fixed - 8, 'n');
    const std::vector<named> records = {
        {"in.srec", "S1050100AABB94", 1},
        {"in.srec", "", -32768},
        {"in.srec", std::string(514, 'F'), 32767},
        {"other name.srec", "S1 text", 0},
        // The fixed lines fit, the record line does not.
        {std::string(15000, 'n'), std::string(2000, 'F'), 12},
        {tight_name, "", 0},
        {tight_name, "", -32768},
    };
    std::mt19937 random(7); // NOLINT(cert-msc32-c,cert-msc51-cpp)
    for (const named& r : records)
        for (std::size_t count : {1U, 2U, 69U, 70U, 71U, 252U, 600U}) {
            std::vector<std::uint8_t> kept(count);
            std::vector<std::uint8_t> offered(count);
            for (std::size_t i = 0; i < count; ++i) {
                kept[i] = static_cast<std::uint8_t>(random());
                offered[i] = static_cast<std::uint8_t>(random());
            }
            unsigned first = static_cast<unsigned>(random()) % 0x7FFF;
            reset_warnings();
            set_warned_record(
                {r.input_name.c_str(), r.line, r.record.c_str(), 1});
            std::string batched = console_of([&] {
                warn_overlaps(first, kept.data(), offered.data(), count);
            });
            std::string plain = console_of([&] {
                for (std::size_t i = 0; i < count; ++i)
                    warn_overlap_plain(first + static_cast<unsigned>(i),
                                       kept[i], offered[i]);
            });
            ASSERT_EQ(batched, plain)
                << r.input_name.size() << " " << r.line << " " << count;
        }
}

} // namespace
