// Unit tests: the console texts, the hex decoder, the store rule, the
// pattern patch and the arithmetic of the output forms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <pty.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

#include "console.hpp"
#include "expected.hpp"
#include "image_out.hpp"
#include "kernels.hpp"
#include "memory_image.hpp"
#include "messages.hpp"
#include "run.hpp"
#include "srec_in.hpp"

namespace
{

// Reads two digits per byte and skips spaces, so "0A 5B" gives the two bytes 0x0A and 0x5B. Digits
// must come in full pairs: the pointer moves on by two, and a lone last digit would carry it past
// the terminator.
std::string from_hex(const char* hex)
{
    std::string bytes;
    for (const char* p = hex; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        bytes += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return bytes;
}

TEST(messages, japanese_texts_are_shift_jis)
{
    // The expected texts are written as hex digits, so the comparison does not depend on the
    // encoding this source is saved or compiled in.
    struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {usage_line_1.shift_jis,
         "72 6F 6D 74 69 64 79 20 93 FC 97 CD 83 74 83 40 83 43 "
         "83 8B 20 8F 6F 97 CD 83 74 83 40 83 43 83 8B 20 5B 2D "
         "33 38 34 30 30 5D 0A"},
        {usage_line_2.shift_jis,
         "93 AF 82 B6 83 41 83 68 83 8C 83 58 82 AA 82 51 89 F1 "
         "8F 6F 82 C4 82 AB 82 BD 82 C6 82 AB 82 C9 82 CD 83 8F "
         "81 5B 83 6A 83 93 83 4F 0A"},
        {overlap_line_2.shift_jis,
         "09 92 8D 88 D3 20 83 41 83 68 83 8C 83 58 20 25 30 "
         "34 58 20 4F 6C 64 3D 25 30 32 58 20 4E 65 77 3D 25 "
         "30 32 58 0A"},
        {overlap_line_3.shift_jis,
         "09 93 AF 82 B6 83 41 83 68 83 8C 83 58 82 C9 88 E1 "
         "82 A4 83 66 81 5B 83 5E 82 F0 8A 69 94 5B 82 B5 82 "
         "C4 82 A2 82 DC 82 B7 2E 0A"},
        {ignored_line.shift_jis,
         "09 93 E0 97 65 82 F0 96 B3 8E 8B 82 B5 82 DC 82 B7 0A"},
        {range_line_2.shift_jis,
         "09 92 8D 88 D3 20 83 41 83 68 83 8C 83 58 20 25 30 34 "
         "58 20 56 61 6C 75 65 3D 25 30 32 58 20 94 CD 88 CD 8A "
         "4F 82 C5 82 B7 2E 0A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.text), from_hex(c.bytes));
    // These are counts of bytes, not of characters: the 18 of ignored_line are the 18 hex pairs in
    // its row above.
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
        // A copy, because iconv wants a pointer to writable characters even though it only reads
        // its input.
        std::string in = text->shift_jis;
        char out[256];
        char* in_at = in.data();
        std::size_t in_left = in.size();
        char* out_at = out;
        std::size_t out_left = sizeof out;
        // iconv moves out_at past the last byte it wrote, so out up to out_at is exactly the
        // converted text. A text that does not fit in out makes it return -1 and fails here.
        ASSERT_NE(iconv(convert, &in_at, &in_left, &out_at, &out_left),
                  static_cast<std::size_t>(-1));
        iconv_close(convert);
        EXPECT_EQ(std::string(out, out_at), text->utf8);
    }
}

// Takes a plain function pointer, so only lambdas without captures can be passed. The flush has to
// come while stdout is still captured, or text waiting in the console's own buffer would be
// missing from the result.
std::string console_of(void (*action)())
{
    testing::internal::CaptureStdout();
    action();
    console_flush();
    return testing::internal::GetCapturedStdout();
}

TEST(console, conversions)
{
    std::string text = console_of([] {
        // The width in a conversion is a minimum: 0xA is padded to 0A, while 0x1234 under %02X
        // keeps all four digits. The numbers for %d include both limits of a signed 16-bit value.
        console_print("%s|%d|%d|%d|%02X|%04X|%02x|%04x|%02X\n", "abc", 0,
                      -32768, 32767, 0xA, 0xBEEF, 0xAB, 0x1F, 0x1234);
    });
    EXPECT_EQ(text, "abc|0|-32768|32767|0A|BEEF|ab|001f|1234\n");
}

// The tool's formatter, which records where each field lands for the
// warning template, must agree with the C library on every format the
// tool prints.
template <typename... Args>
void expect_like_snprintf(const char* format, Args... args)
{
    // Both arrays must hold the longest text tried. snprintf returns the length it would have
    // needed, so a cut text would make the string built from theirs read past the array.
    char ours[4096];
    char theirs[4096];
    // The null pointer and zero ask for no field positions, so only the text is compared. It is
    // taken by the returned length n and not by a terminator.
    std::size_t n = format_text(ours, sizeof ours, nullptr, 0, format, args...);
    int m = std::snprintf(theirs, sizeof theirs, format, args...);
    ASSERT_GE(m, 0);
    EXPECT_EQ(std::string(ours, n),
              std::string(theirs, static_cast<std::size_t>(m)))
        << format;
}

TEST(console, every_message_format_agrees_with_snprintf)
{
    // These texts hold no fields to fill in, so they go through %s. The Japanese lines that do
    // hold conversions are used as formats further down.
    for (const char* text :
         {usage_line_1.shift_jis, usage_line_1.utf8, usage_line_2.shift_jis,
          usage_line_2.utf8, overlap_line_3.shift_jis, overlap_line_3.utf8,
          ignored_line.shift_jis, ignored_line.utf8, help_text, usage_help,
          note_ctrl_z, note_piece})
        expect_like_snprintf("%s", text);
    for (int n : {0, 1, -1, 32767, -32768, 4465}) {
        expect_like_snprintf(argc_format, n);
        expect_like_snprintf(checksum_format, n, 0xFEU);
        expect_like_snprintf(where_line, "in.srec", n, "S1 text");
        expect_like_snprintf(note_nul, n);
        expect_like_snprintf(data_byte_field, n);
    }
    for (unsigned v : {0x0U, 0x5U, 0xABU, 0xFFU}) {
        // The addresses have one, three and four significant digits, so both padded and full-width
        // fields are compared.
        for (unsigned address : {0x0U, 0x100U, 0x7FFEU, 0x80F9U}) {
            expect_like_snprintf(overlap_line_1, address, v, 0xFF - v);
            expect_like_snprintf(overlap_line_2.shift_jis, address, v, v);
            expect_like_snprintf(overlap_line_2.utf8, address, v, v);
            expect_like_snprintf(range_line_1, address, v);
            expect_like_snprintf(range_line_2.shift_jis, address, v);
            expect_like_snprintf(range_line_2.utf8, address, v);
            expect_like_snprintf(patch_format, address, 0x33U, v);
        }
        expect_like_snprintf(why_checksum, "in.srec", "12", v, 0xFF - v);
    }
    for (const char* name : {"in.srec", "", "a b/c.s19"}) {
        for (const char* format :
             {banner_format, version_format, cant_open_format, cant_read_format,
              cant_create_format, cant_write_format, why_console})
            expect_like_snprintf(format, name);
        // The arguments of each call must match its format in number, order and type, since
        // snprintf reads them as variadic arguments and cannot check them.
        expect_like_snprintf(why_not_hex, name, "12", "address field", "'G'",
                             5);
        expect_like_snprintf(why_field_cut, name, "1", "count field", "");
        expect_like_snprintf(why_data_cut, name, "99999", 9, 13, note_piece);
        expect_like_snprintf(why_not_record, name, "40");
        expect_like_snprintf(why_all_skipped, name, "1024");
        expect_like_snprintf(why_one_skipped, name, "1");
        expect_like_snprintf(why_file, name, "open", "No such file");
    }
}

// A conversion the formatter does not know would shift every argument
// after it; it stops the program instead.
TEST(console, unknown_conversion_aborts)
{
    char out[16];
    // The call runs in a child process, so the abort ends that child and the other tests go on.
    EXPECT_DEATH((void)format_text(out, sizeof out, nullptr, 0, "%u", 1U), "");
}

TEST(console, output_larger_than_buffer_is_kept_in_order)
{
    std::string text = console_of([] {
        // Static, to keep 200000 bytes off the stack.
        static char big[200000];
        std::memset(big, 'x', sizeof big);
        // The single characters on either side catch a wrong order: "a" may still be waiting in
        // the buffer when the large block arrives, and must come out ahead of it.
        console_print("a");
        console_write(big, sizeof big);
        console_print("b");
    });
    EXPECT_EQ(text, "a" + std::string(200000, 'x') + "b");
}

TEST(hex, digit_values_for_every_byte)
{
    // Counts in an int, since a char could never reach 256 to end the loop. From 128 up the cast
    // gives negative values where char is signed, and those must yield -1 as well.
    for (int c = 0; c < 256; ++c) {
        int expected = -1;
        if (c >= '0' && c <= '9')
            expected = c - '0';
        else if (c >= 'A' && c <= 'F')
            expected = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            expected = c - 'a' + 10;
        EXPECT_EQ(hex_value(static_cast<char>(c)), expected) << c;
    }
}

TEST(hex, bytes_and_words)
{
    // byte is the value of the first pair alone and word that of the first two. In "12G0" the
    // first pair is good, so byte is 0x12, but the second is not and word is -1.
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
        // The zeros after the text make a short one end in a character that is no digit: the
        // second pair of "123" is '3' and a NUL, so it fails without reading stray memory.
        char padded[8] = {};
        std::memcpy(padded, text, std::strlen(text));
        std::uint8_t bytes[2];
        unsigned sum = 0;
        if (decode_pairs(padded, pairs, bytes, &sum) != pairs)
            return -1;
        // The first pair is the high byte: 7F and FE give 0x7F << 8 | 0xFE = 0x7FFE. With one pair
        // bytes[1] was never set, so it is left alone.
        return pairs == 1 ? bytes[0] : bytes[0] << 8 | bytes[1];
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decoded(c.text, 1), c.byte);
        EXPECT_EQ(decoded(c.text, 2), c.word);
    }
}

// ---------------------------------------------------------------------------

class store_rule : public testing::Test
{
  protected:
    // The image and its range are globals that outlive a test, so each test of this fixture starts
    // by clearing them.
    void SetUp() override
    {
        reset_run();
    }
    static std::string store(std::uint16_t address, std::uint8_t value)
    {
        testing::internal::CaptureStdout();
        store_bytes(address, &value, 1, "in.srec", 7, "S1 text");
        console_flush();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(store_rule, starts_erased_and_empty)
{
    for (std::uint8_t cell : image)
        ASSERT_EQ(cell, 0xFF);
    // Low above high is how an empty range is told from one that holds a single address, where the
    // two are equal.
    EXPECT_GT(low_address, high_address);
}

TEST_F(store_rule, free_cell_takes_value_silently)
{
    EXPECT_EQ(store(0x0100, 0x12), "");
    EXPECT_EQ(image[0x0100], 0x12);
    EXPECT_EQ(low_address, 0x0100);
    EXPECT_EQ(high_address, 0x0100);
}

// The first value stays and each later offer is reported, even one that equals what is stored: the
// second 0x12 warns just as 0x34 does.
TEST_F(store_rule, occupied_cell_keeps_first_value_and_warns)
{
    store(0x0100, 0x12);
    EXPECT_EQ(store(0x0100, 0x34),
              overlap_block(0x0100, 0x12, 0x34, "in.srec(7) S1 text"));
    EXPECT_EQ(store(0x0100, 0x12),
              overlap_block(0x0100, 0x12, 0x12, "in.srec(7) S1 text"));
    EXPECT_EQ(image[0x0100], 0x12);
}

// A block too long for the template is printed line by line, the same.
TEST_F(store_rule, warning_with_very_long_input_name)
{
    const std::string name(20000, 'n');
    // Needed beside store(), whose input name is fixed. The first call fills the free cell, and
    // only the second one meets an occupied cell and prints the block.
    auto store_named = [&](std::uint8_t value) {
        testing::internal::CaptureStdout();
        store_bytes(0x0100, &value, 1, name.c_str(), 7, "S1 text");
        console_flush();
        return testing::internal::GetCapturedStdout();
    };
    store_named(0x12);
    EXPECT_EQ(store_named(0x34),
              overlap_block(0x0100, 0x12, 0x34, name + "(7) S1 text"));
}

// A cell counts as free while it holds 0xFF, so storing 0xFF leaves no trace of itself, and the
// 0x56 that follows goes in without a warning.
TEST_F(store_rule, erased_value_leaves_cell_free)
{
    EXPECT_EQ(store(0x0200, 0xFF), "");
    EXPECT_EQ(store(0x0200, 0x56), "");
    EXPECT_EQ(image[0x0200], 0x56);
}

// The range follows the addresses offered, not the cells changed. Here low goes from 0x0300 to
// 0x0010 on an erased byte, and high goes to 0x7FFE with the last store.
TEST_F(store_rule, every_offered_byte_widens_range)
{
    store(0x0300, 0x01);
    store(0x0300, 0x02); // refused, still counted
    store(0x0010, 0xFF); // erased, still counted
    store(0x7FFE, 0x03);
    EXPECT_EQ(low_address, 0x0010);
    EXPECT_EQ(high_address, 0x7FFE);
}

TEST_F(store_rule, bytes_past_image_are_dropped_with_warning)
{
    // The last cell is 0x7FFE, so 0x7FFF is the first address outside. Dropped bytes must not
    // widen the range either, or the writers would be given addresses the image does not have.
    for (unsigned address : {0x7FFFU, 0x8000U, 0x80F9U}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(store(static_cast<std::uint16_t>(address), 0x22),
                  range_block(address, 0x22, "in.srec(7) S1 text"));
    }
    EXPECT_GT(low_address, high_address);
}

// A record over free and occupied cells in turn, and one that runs past the
// image: every free cell takes its byte, every occupied one warns, in order.
TEST_F(store_rule, record_over_mixed_cells)
{
    auto store_record = [](std::uint16_t address,
                           std::vector<std::uint8_t> values) {
        testing::internal::CaptureStdout();
        store_bytes(address, values.data(), values.size(), "in.srec", 9,
                    "S1 rec");
        console_flush();
        return testing::internal::GetCapturedStdout();
    };
    // Occupies one cell between free neighbours, two cells side by side, and the last cell of the
    // image, so that the records below meet each of these layouts.
    for (unsigned address : {0x0101U, 0x0103U, 0x0104U, 0x7FFEU})
        store(static_cast<std::uint16_t>(address), 0xA0);
    EXPECT_EQ(store_record(0x0100, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}),
              overlap_block(0x0101, 0xA0, 0x11, "in.srec(9) S1 rec") +
                  overlap_block(0x0103, 0xA0, 0x13, "in.srec(9) S1 rec") +
                  overlap_block(0x0104, 0xA0, 0x14, "in.srec(9) S1 rec"));
    // Of the six bytes 10 to 15, those for 0x0101, 0x0103 and 0x0104 were refused and A0 stays
    // there; the other three were stored.
    const std::uint8_t expected[] = {0x10, 0xA0, 0x12, 0xA0, 0xA0, 0x15};
    EXPECT_EQ(std::memcmp(image + 0x0100, expected, sizeof expected), 0);
    // One record meets all three outcomes: 0x7FFD is free and takes 01, 0x7FFE is occupied and
    // refuses 02, and 0x7FFF lies outside and drops 03.
    EXPECT_EQ(store_record(0x7FFD, {0x01, 0x02, 0x03}),
              overlap_block(0x7FFE, 0xA0, 0x02, "in.srec(9) S1 rec") +
                  range_block(0x7FFF, 0x03, "in.srec(9) S1 rec"));
    EXPECT_EQ(image[0x7FFD], 0x01);
}

// ---------------------------------------------------------------------------

void place(unsigned address, std::initializer_list<std::uint8_t> bytes)
{
    // Writes straight into the image, past the store rule: it overwrites without a warning and
    // leaves low_address and high_address alone. Nothing checks the bounds, so address plus length
    // must stay within the image.
    std::copy(bytes.begin(), bytes.end(), image + address);
}

// One placing of the four-byte pattern and one range. If changed is true, the 33 at at + 1 must be
// replaced; otherwise it must stay and nothing may be printed.
struct patch_case {
    const char* name;
    unsigned at;        // where F8 33 38 B9 is placed
    unsigned low, high; // range passed to the patch
    bool changed;
};

TEST(patch, windows_lie_wholly_in_range)
{
    // The pattern covers at to at + 3, so from 0x0200 it needs a high of at least 0x0203. Ranges
    // of fewer than four cells from address 0 are the delicate ones, as high - 3 would fall below
    // zero there. The empty range has low above high.
    patch_case cases[] = {
        {"inside", 0x0200, 0x0100, 0x0300, true},
        {"starts_at_low", 0x0200, 0x0200, 0x0300, true},
        {"ends_at_high", 0x0200, 0x0100, 0x0203, true},
        {"ends_past_high", 0x0200, 0x0100, 0x0202, false},
        {"starts_below_low", 0x0200, 0x0201, 0x0300, false},
        {"range_of_three", 0x0000, 0x0000, 0x0002, false},
        {"range_of_one_at_zero", 0x0000, 0x0000, 0x0000, false},
        {"empty_image", 0x0200, 0x7FFF, 0x0000, false},
        {"last_cells", 0x7FFB, 0x7FF0, 0x7FFE, true},
    };
    for (const patch_case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_run();
        place(c.at, {0xF8, 0x33, 0x38, 0xB9});
        testing::internal::CaptureStdout();
        patch_image(static_cast<std::uint16_t>(c.low),
                    static_cast<std::uint16_t>(c.high), 0x50);
        console_flush();
        std::string console = testing::internal::GetCapturedStdout();
        std::string line = "changed ad:0x" + hex4(c.at + 1) + " 0x33->0x50\n";
        // The tool prints its hex digits in lower case, so the expected line is lowered whatever
        // case hex4 gives. tolower needs the cast, as it is undefined for negative characters.
        for (char& ch : line)
            ch =
                static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(console, c.changed ? line : "");
        EXPECT_EQ(image[c.at + 1], c.changed ? 0x50 : 0x33);
    }
}

TEST(patch, every_occurrence_in_order_across_erased_gaps)
{
    reset_run();
    // Two patterns back to back, at 0x10 and 0x14: the search must go on right behind a match to
    // find the second one.
    place(0x10, {0xF8, 0x33, 0x38, 0xB9, 0xF8, 0x33, 0x38, 0xB9});
    place(0x40, {0xF8, 0x33}); // spans into the next record
    place(0x42, {0x38, 0xB9});
    place(0x50, {0xF8, 0x33, 0x38, 0xB8}); // near miss
    testing::internal::CaptureStdout();
    patch_image(0x0000, 0x0100, 0x13);
    console_flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "changed ad:0x0011 0x33->0x13\n"
              "changed ad:0x0015 0x33->0x13\n"
              "changed ad:0x0041 0x33->0x13\n");
    // The near miss ends in B8 instead of B9, so its 33 must survive.
    EXPECT_EQ(image[0x51], 0x33);
}

// ---------------------------------------------------------------------------

std::string written(void (*writer)(std::FILE*, std::uint16_t, std::uint16_t),
                    unsigned low, unsigned high)
{
    // A temporary file is open for both writing and reading, so the writer's output can be read
    // back through the same stream.
    std::FILE* f = std::tmpfile();
    writer(f, static_cast<std::uint16_t>(low),
           static_cast<std::uint16_t>(high));
    // The writer leaves the position at the end of its output, so ftell gives the length. Moving
    // the position with rewind is also what allows reading after writing on one stream.
    std::string content(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(content.data(), 1, content.size(), f), content.size());
    (void)std::fclose(f);
    return content;
}

TEST(srecord_rows, cover_range_and_one_row_more)
{
    // first and last are the start addresses of the first and last rows of 16 bytes. For 0x0105 to
    // 0x0120, low rounds down to 0x0100, high to 0x0120, and one more row makes 0x0130. At the top
    // of the image that extra row starts at 0x8000.
    struct {
        unsigned low, high, first, last;
    } cases[] = {
        {0x0100, 0x0103, 0x0100, 0x0110}, {0x0105, 0x0120, 0x0100, 0x0130},
        {0x0000, 0x0000, 0x0000, 0x0010}, {0x010F, 0x010F, 0x0100, 0x0110},
        {0x7FF0, 0x7FFE, 0x7FF0, 0x8000}, {0x0000, 0x7FFE, 0x0000, 0x8000},
    };
    reset_run();
    // Since 7 is odd, any 256 neighbouring cells all hold different values, so a row taken from
    // the wrong address shows up.
    for (unsigned a = 0; a < image_size; ++a)
        image[a] = static_cast<std::uint8_t>(a * 7);
    std::string bytes(reinterpret_cast<const char*>(image), image_size);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.low);
        EXPECT_EQ(written(write_srecords, c.low, c.high),
                  srec_file(bytes, c.first, c.last));
    }
}

// Every number of rows the image can give, so that the writer's pieces end
// at every place in a row and in the trailer (the sanitizer build sees any
// write past its buffer).
TEST(srecord_rows, every_output_size)
{
    reset_run();
    for (unsigned a = 0; a < image_size; ++a)
        image[a] = static_cast<std::uint8_t>(a * 13 + 5);
    std::string bytes(reinterpret_cast<const char*>(image), image_size);
    std::vector<std::string> rows;
    for (unsigned row = 0; row <= 0x8000; row += 16)
        rows.push_back(srec_row(bytes, row));
    // Grows by one row per turn, so the rows need not be joined from the start for each size. The
    // last row and the trailer go only into the copy, whole.
    std::string expected = srec_header;
    for (std::size_t n = 1; n < rows.size(); ++n) {
        // low 0 and high in the row before the last: n + 1 rows.
        expected += rows[n - 1];
        // Puts high in row n - 1 at a column that changes with n. For n = 3 it is 32 + 3 = 0x23,
        // in the row at 0x20; with the extra row at 0x30 that makes four rows.
        auto high = static_cast<unsigned>(16 * (n - 1) + (n % 16));
        std::string file = written(write_srecords, 0, std::min(high, 0x7FFEU));
        std::string whole = expected;
        whole += rows[n];
        whole += srec_trailer;
        ASSERT_EQ(file, whole) << n + 1 << " rows";
    }
}

TEST(srecord_rows, empty_image_has_header_and_trailer_only)
{
    EXPECT_EQ(written(write_srecords, 0x7FFF, 0x0000),
              srec_header + srec_trailer);
}

TEST(binary_image, runs_from_zero_through_high)
{
    // The length is high + 1, whatever low is: 0x0103 gives 260. The first two rows share a high
    // of 0, and only low above high marks the first as empty. A high past the image is cut to its
    // 0x7FFF bytes.
    struct {
        unsigned low, high;
        std::size_t length;
    } cases[] = {
        {0x7FFF, 0x0000, 0},      {0x0000, 0x0000, 1},
        {0x0100, 0x0103, 260},    {0x7FFE, 0x7FFE, 0x7FFF},
        {0x0000, 0xFFFF, 0x7FFF},
    };
    reset_run();
    // Marks address 0, to show that the file starts there even when low is 0x0100 or more.
    image[0] = 0x42;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.high);
        std::string content = written(write_binary, c.low, c.high);
        EXPECT_EQ(content.size(), c.length);
        if (!content.empty()) {
            EXPECT_EQ(content[0], '\x42');
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------

std::string scratch_file(const std::string& content)
{
    // Counts the files of this process, so each call gets a new name; the process id in the name
    // keeps processes running at the same time apart.
    static int serial = 0;
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr ? tmp : "/tmp") +
                       "/romtidy-unit-" + std::to_string(::getpid()) + "-" +
                       std::to_string(serial++);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), f),
              content.size());
    // Closing writes out what stdio still buffers, so it must be done before a reader opens the
    // path.
    EXPECT_EQ(std::fclose(f), 0);
    return path;
}

// The data field is decoded many characters at a time; every position of a
// block must still stop exactly at the first character that is not a digit,
// with the bytes before it stored and none after.
TEST(reader, data_field_stops_at_first_bad_character)
{
    // Most of these border the digit ranges: '/' and ':' around 0 to 9, '@' and 'G' around A to F,
    // '`' and 'g' around a to f. The last two have the high bit set.
    const char bad_chars[] = {'G', 'g',  '@',    '`',    '/',    ':',
                              ' ', '\t', '\x01', '\x7F', '\x80', '\xFF'};
    // These give 16, 32 and 42 characters; the last leaves a remainder after blocks of 8, 16 or
    // 32.
    for (unsigned n : {8U, 16U, 21U}) {
        std::string data;
        // The values run from 0x10 to at most 0x9C and never reach 0xFF, so a stored byte cannot
        // be mistaken for an erased cell.
        for (unsigned i = 0; i < n; ++i)
            data += static_cast<char>(0x10 + i * 7);
        std::string good = record(0x0100, data);
        for (std::size_t pos = 0; pos < std::size_t{2} * n; ++pos) {
            for (char bad : bad_chars) {
                SCOPED_TRACE(testing::Message() << n << " bytes, char " << pos
                                                << " = " << int(bad));
                std::string line = good;
                // The data starts at index 8, after "S1", two count digits and four address
                // digits.
                line[8 + pos] = bad;
                reset_run();
                std::string path = scratch_file(line);
                testing::internal::CaptureStderr();
                EXPECT_FALSE(read_records(path.c_str()));
                testing::internal::GetCapturedStderr();
                (void)std::remove(path.c_str());
                // Byte pos / 2 holds the bad character. With pos = 5, bytes 0 and 1 are stored and
                // the cells from byte 2 on stay erased, although the read as a whole fails.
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
    // Walks the 22 digits twice, which gives 44 characters and so 22 data bytes.
    for (std::size_t i = 0; i + 1 < 2 * digits.size(); i += 2) {
        char high = digits[i % digits.size()];
        char low = digits[(i + 1) % digits.size()];
        data += high;
        data += low;
        values.push_back(
            static_cast<unsigned>(hex_value(high) * 16 + hex_value(low)));
        sum += values.back();
    }
    // The count covers the data, two address bytes and the checksum: 22 + 3 = 25, or 0x19.
    unsigned count = static_cast<unsigned>(values.size()) + 3;
    // The checksum is the complement of the low byte of count, address and data added up. Here the
    // sum is 3177, its low byte 0x69, and the checksum 0x96.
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
    // Valid records that begin like the probes. If "S10701" ran on into what was left behind it,
    // the old "0001020304ED" would complete it to a good record. The second record repeats the
    // address, so its warnings are captured too.
    const std::string earlier = "S107010001020304ED\nS107010001020304ED\n";
    for (const char* probe : {"S\n", "S1\n", "S10\n", "S107\n", "S1070100\n",
                              "S\r\n", "S1\x1A", "S10701"}) {
        SCOPED_TRACE(probe);
        std::string first = scratch_file(earlier);
        std::string second = scratch_file(probe);
        reset_run();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(read_records(first.c_str()));
        // Clears what the first input stored, so that the range checked at the end tells of the
        // probe alone.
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

// Runs in one process share nothing: a run whose console could not be
// written, then one on a UTF-8 terminal, then one into a file, each gives
// what it would give as the first run of a process.
TEST(runs, nothing_carries_over_from_one_run_to_the_next)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Both records go to 0x0100, so each run has AA stored, BB refused and a Japanese warning to
    // print.
    std::string input = scratch_file("S1040100AA50\nS1040100BB3F\n");
    // The runs leave out.bin in the current directory under that fixed name, so the test works in
    // a directory of its own.
    std::string dir = input + ".dir";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string input_arg = input;
    char prog[] = "romtidy";
    char out[] = "o.srec";
    char* argv[] = {prog, input_arg.data(), out, nullptr};
    const char* old_locale = std::getenv("LC_ALL");
    // Copied, because the setenv below may change the storage that getenv points to.
    std::string saved_locale = old_locale != nullptr ? old_locale : "";
    (void)std::fflush(stdout);
    int saved_stdout = dup(STDOUT_FILENO);
    // Flushes first, so that text waiting in stdio goes to the old target and not to the new one.
    auto console_to = [](int fd) {
        (void)std::fflush(stdout);
        ASSERT_GE(dup2(fd, STDOUT_FILENO), 0);
    };

    // Every write to /dev/full fails for lack of space, so this run cannot deliver its console
    // text and must return 1.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    console_to(full);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_romtidy(3, argv), 1);
    testing::internal::GetCapturedStderr();
    close(full);

    int master = -1;
    int slave = -1;
    // A pseudo-terminal: what the run writes to slave can be read from master, and the run sees a
    // real terminal as its stdout.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    setenv("LC_ALL", "C.UTF-8", 1);
    console_to(slave);
    EXPECT_EQ(run_romtidy(3, argv), 0);
    char shown[8192];
    // Read while the slave is still open, as its buffered text belongs to the pair. A failed read
    // gives -1, which the next line turns into an empty string.
    ssize_t n = read(master, shown, sizeof shown);
    std::string terminal(shown, n > 0 ? static_cast<std::size_t>(n) : 0);
    close(slave);
    close(master);
    // Looks for a piece from within one line, since a terminal may put a carriage return before
    // each newline.
    EXPECT_NE(terminal.find(jp_caution_utf8 + "0100 Old=AA New=BB"),
              std::string::npos);

    unsetenv("LC_ALL");
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    console_to(fileno(file));
    EXPECT_EQ(run_romtidy(3, argv), 0);
    // Puts the real stdout back, and its flush sends any remaining text to the file before that is
    // read.
    console_to(saved_stdout);
    close(saved_stdout);
    // The run wrote through a duplicate descriptor that shares the file's position, so the
    // position now stands at the end.
    std::rewind(file);
    std::string piped(8192, '\0');
    piped.resize(std::fread(piped.data(), 1, piped.size(), file));
    (void)std::fclose(file);
    EXPECT_NE(piped.find(jp_caution + "0100 Old=AA New=BB"), std::string::npos);
    // The UTF-8 form chosen for the terminal run must not show up here.
    EXPECT_EQ(piped.find(jp_caution_utf8), std::string::npos);

    if (!saved_locale.empty())
        setenv("LC_ALL", saved_locale.c_str(), 1);
    // The names are relative, so they must be removed before leaving the directory, and rmdir
    // works only once it is empty.
    for (const char* name : {"o.srec", "out.bin"})
        (void)std::remove(name);
    ASSERT_EQ(chdir(cwd), 0);
    (void)rmdir(dir.c_str());
    (void)std::remove(input.c_str());
}
