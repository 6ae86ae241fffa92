// Unit tests of the message texts: the Japanese lines are the Shift JIS
// bytes written out in expected.hpp, and their UTF-8 forms say the same.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <string>

#include "expected.hpp"
#include "image_out.hpp"
#include "memory_image.hpp"
#include "messages.hpp"
#include "refused_summary.hpp"
#include "srec_in.hpp"
#include "unit_support.hpp"

namespace
{

std::string source_file(const char* name)
{
    return file_bytes(std::string(ROMTIDY_SOURCE_DIR "/") + name);
}

std::string hex_address(unsigned value)
{
    char text[8];
    (void)std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The numbers that the messages, --help, the README and the manual write
// out follow the constants they come from: a changed constant fails here
// until every text that names it says so too.
TEST(messages, numbers_in_texts_follow_the_constants)
{
    const std::string help = help_text;
    const std::string readme = source_file("README.md");
    const std::string manual = source_file("man/romtidy.1");
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    const std::string piece = std::to_string(line_capacity);
    const std::string longest = std::to_string(line_capacity - 1);
    const std::string last_cell = hex_address(image_size - 1);
    const std::string skipped = hex_address(skipped_address);
    const std::string cells = std::to_string(image_size / 1000) + "," +
                              std::to_string(image_size % 1000);
    const std::string ranges = std::to_string(summary_ranges) + " ranges";
    struct {
        std::string number;
        std::vector<std::string> texts;
    } cases[] = {
        {piece, {help, readme, manual}},
        {longest,
         {note_piece, why_rest_not_record, empty_rest_not_record, readme,
          manual}},
        {last_cell, {empty_dropped, help, readme, manual}},
        {skipped, {why_all_skipped, why_one_skipped, help, readme, manual}},
        {cells, {help, readme}},
        {ranges, {readme, manual}},
    };
    for (const auto& c : cases)
        for (const std::string& text : c.texts)
            EXPECT_NE(text.find(c.number), std::string::npos)
                << c.number << " in: " << text.substr(0, 60);
    // The texts spell the row width out.
    EXPECT_EQ(srec_layout::row_bytes, 16U)
        << "--help, the README and the manual say rows of sixteen bytes";
    EXPECT_NE(help.find("rows of 16 bytes"), std::string::npos);
    EXPECT_NE(readme.find("rows of sixteen"), std::string::npos);
}

TEST(messages, japanese_texts_are_shift_jis)
{
    struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {usage_line_1.shift_jis, jp_usage_1},
        {usage_line_2.shift_jis, jp_usage_2},
        {overlap_line_2.shift_jis, jp_caution + "%04X Old=%02X New=%02X\n"},
        {overlap_line_3.shift_jis, jp_different_data},
        {ignored_line.shift_jis, jp_ignored},
        {range_line_2.shift_jis,
         jp_caution + "%04X Value=%02X" + jp_out_of_range},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.text), c.bytes);
    EXPECT_EQ(std::strlen(usage_line_1.shift_jis), 43U);
    EXPECT_EQ(std::strlen(usage_line_2.shift_jis), 45U);
    EXPECT_EQ(std::strlen(overlap_line_2.shift_jis), 38U);
    EXPECT_EQ(std::strlen(overlap_line_3.shift_jis), 43U);
    EXPECT_EQ(std::strlen(ignored_line.shift_jis), 18U);
}

// Every Japanese text says the same in both its forms.
TEST(messages, utf8_forms_are_the_same_texts)
{
#if defined(ROMTIDY_EMULATED)
    // Debian's cross C libraries come without iconv's converter modules;
    // the target's own libc6 (multiarch) brings them.
    iconv_t probe = iconv_open("UTF-8", "CP932");
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (probe == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "iconv has no CP932 converter for this processor "
                        "here (install the target's libc6 to have one)";
    iconv_close(probe);
#endif
    for (const japanese_text* text :
         {&usage_line_1, &usage_line_2, &overlap_line_2, &overlap_line_3,
          &range_line_2, &ignored_line}) {
        iconv_t convert = iconv_open("UTF-8", "CP932");
        // iconv_open's failure value is (iconv_t)-1.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        ASSERT_NE(convert, reinterpret_cast<iconv_t>(-1));
        std::string in = text->shift_jis;
        char out[256];
        char* in_at = in.data();
        std::size_t in_left = in.size();
        char* out_at = out;
        std::size_t out_left = sizeof out;
        ASSERT_NE(iconv(convert, &in_at, &in_left, &out_at, &out_left),
                  static_cast<std::size_t>(-1));
        iconv_close(convert);
        EXPECT_EQ(std::string(out, out_at), text->utf8);
    }
}

} // namespace
