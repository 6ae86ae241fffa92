// Unit tests of the message texts: the Japanese lines that the build makes
// are the Shift JIS bytes written out in expected.hpp, and each of their two
// forms is iconv's conversion of the other.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "expected.hpp"
#include "messages.hpp"
#include "unit_support.hpp"

namespace
{

// Each Japanese text with its Shift JIS bytes as expected.hpp writes them
// out, and their length as the texts are known by.
struct japanese_case {
    const japanese_text& text;
    const std::string& bytes;
    std::size_t length;
};
const japanese_case japanese_cases[] = {
    {usage_line_1, jp_usage_1, 43},
    {usage_line_2, jp_usage_2, 45},
    {overlap_line_2, jp_overlap_caution, 38},
    {overlap_line_3, jp_different_data, 43},
    {ignored_line, jp_ignored, 18},
    {range_line_2, jp_range_caution, 43},
};

TEST(messages, japanese_texts_are_shift_jis)
{
    // A text the build makes bytes for, and that has none written out here,
    // is missing from the table.
    EXPECT_EQ(std::size(japanese_cases),
              static_cast<std::size_t>(shift_jis_text_count));
    for (const japanese_case& c : japanese_cases) {
        EXPECT_EQ(std::string(c.text.shift_jis), c.bytes);
        EXPECT_EQ(std::strlen(c.text.shift_jis), c.length) << c.bytes;
    }
}

// `text` converted by iconv from one character set to another; nullopt
// when iconv can't.
std::optional<std::string> iconv_of(const char* to, const char* from,
                                    const std::string& text)
{
    iconv_t convert = iconv_open(to, from);
    // iconv_open's failure value is (iconv_t)-1.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (convert == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string in = text;
    char out[256];
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = out;
    std::size_t out_left = sizeof out;
    std::size_t done = iconv(convert, &in_at, &in_left, &out_at, &out_left);
    iconv_close(convert);
    if (done == static_cast<std::size_t>(-1) || in_left != 0)
        return std::nullopt;
    return std::string(out, out_at);
}

// Every Japanese text says the same in both its forms, each iconv's
// conversion of the other: the Shift JIS bytes are those that iconv makes
// of the UTF-8 text, which is what iconv makes of them.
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
    for (const japanese_case& c : japanese_cases) {
        EXPECT_EQ(iconv_of("UTF-8", "CP932", c.text.shift_jis),
                  std::string(c.text.utf8));
        EXPECT_EQ(iconv_of("CP932", "UTF-8", c.text.utf8),
                  std::string(c.text.shift_jis));
    }
}

} // namespace
