// Unit tests of the console: the formatter against the C library on every
// format the tool prints, the conversions the compile-time check lets
// through, and text larger than the buffer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console.hpp"
#include "expected.hpp"
#include "messages.hpp"
#include "unit_support.hpp"

namespace
{

// The six conversions, and nothing else, pass the check that every message
// format is held to when the tool is compiled.
static_assert(format_supported("%s") && format_supported("%d") &&
                  format_supported("%02X") && format_supported("%04X") &&
                  format_supported("%02x") && format_supported("%04x"),
              "the conversions of the tool's texts");
static_assert(format_supported("") && format_supported("text\n") &&
                  format_supported("%s%s") && format_supported("a %04x b"),
              "text around the conversions");
static_assert(!format_supported("%u") && !format_supported("%5d") &&
                  !format_supported("%X") && !format_supported("%08X") &&
                  !format_supported("%2X") && !format_supported("%04d") &&
                  !format_supported("%ld") && !format_supported("%c"),
              "conversions the formatter lacks");
// A lone '%' and "%%" are not conversions the formatter knows either.
static_assert(!format_supported("%") && !format_supported("text %") &&
                  !format_supported("%%") && !format_supported("100%%\n"),
              "a percent sign of its own");

TEST(console, conversions)
{
    std::string text = console_of([] {
        unchecked::console_print("%s|%d|%d|%d|%02X|%04X|%02x|%04x|%02X\n",
                                 "abc", 0, -32768, 32767, 0xA, 0xBEEF, 0xAB,
                                 0x1F, 0x1234);
    });
    EXPECT_EQ(text, "abc|0|-32768|32767|0A|BEEF|ab|001f|1234\n");
}

// ---------------------------------------------------------------------------
// The tool's formatter, which records where each field lands for the
// warning template, must agree with the C library on every format the tool
// prints, and place each field where the C library's text has it.

constexpr std::size_t text_room = 8192;

// Formats `args` with both; the formatter's fields must start where the
// C library's text before each conversion ends.
template <typename... Args>
void expect_like_snprintf(const char* format, Args... args)
{
    char ours[text_room];
    char theirs[text_room];
    std::size_t fields[8];
    std::size_t n =
        unchecked::format_text(ours, sizeof ours, fields, 8, format, args...);
    int m = std::snprintf(theirs, sizeof theirs, format, args...);
    ASSERT_GE(m, 0);
    ASSERT_LT(static_cast<std::size_t>(m), sizeof theirs);
    EXPECT_EQ(std::string(ours, n),
              std::string(theirs, static_cast<std::size_t>(m)))
        << format;
    std::size_t field = 0;
    for (const char* f = format; *f != '\0' && field < 8; ++f) {
        if (*f != '%')
            continue;
        std::string before(format, f);
        int at = std::snprintf(nullptr, 0, before.c_str(), args...);
        EXPECT_EQ(fields[field++], static_cast<std::size_t>(at))
            << format << ", field " << field;
    }
}

// A piece of a format that ends with one conversion, of type 's', 'd' or
// 'x' (either case), or the text after the last one (type '\0').
struct format_piece {
    std::string format;
    char type;
};

// The conversions of the tool's texts, as the C library reads them.
const char* const conversions[] = {"%s", "%d", "%02X", "%04X", "%02x", "%04x"};

std::vector<format_piece> pieces_of(const char* format)
{
    std::vector<format_piece> pieces;
    std::string text;
    for (const char* f = format; *f != '\0';) {
        if (*f != '%') {
            text += *f++;
            continue;
        }
        const char* known = nullptr;
        for (const char* c : conversions)
            if (std::strncmp(f, c, std::strlen(c)) == 0)
                known = c;
        if (known == nullptr) {
            ADD_FAILURE() << "a conversion of its own at \"" << f << "\" in "
                          << format;
            return {};
        }
        text += known;
        f += std::strlen(known);
        char type = text.back() == 'X' ? 'x' : text.back();
        pieces.push_back({text, type});
        text.clear();
    }
    pieces.push_back({text, '\0'});
    return pieces;
}

// The strings every %s is given: names of every kind, and every text the
// tool prints through a %s.
std::vector<const char*> string_values()
{
    static const std::string shift_jis = jp_different_data;
    return {"",
            "in.srec",
            "a b/c.s19",
            shift_jis.c_str(),
            usage_line_1.shift_jis,
            usage_line_1.utf8,
            usage_line_2.shift_jis,
            usage_line_2.utf8,
            overlap_line_3.shift_jis,
            overlap_line_3.utf8,
            ignored_line.shift_jis,
            ignored_line.utf8,
            help_text,
            usage_help,
            note_ctrl_z,
            note_piece};
}

TEST(console, every_piece_of_every_message_format_agrees_with_snprintf)
{
    const std::vector<const char*> strings = string_values();
    const int ints[] = {0, 1, -1, 32767, -32768, 4465, INT_MIN, INT_MAX};
    const unsigned hex[] = {0x0,    0x5,    0xAB,   0xFF,   0x100,
                            0x7FFE, 0x80F9, 0xFFFF, 0x12345};
    for (const char* format : message_formats) {
        std::vector<format_piece> pieces = pieces_of(format);
        ASSERT_FALSE(pieces.empty()) << format;
        for (const format_piece& piece : pieces) {
            SCOPED_TRACE(piece.format);
            const char* text = piece.format.c_str();
            switch (piece.type) {
            case 's':
                for (const char* value : strings)
                    expect_like_snprintf(text, value);
                break;
            case 'd':
                for (int value : ints)
                    expect_like_snprintf(text, value);
                break;
            case 'x':
                for (unsigned value : hex)
                    expect_like_snprintf(text, value);
                break;
            default:
                // No conversion in it; the argument goes unread.
                expect_like_snprintf(text, 0);
                break;
            }
        }
    }
}

// Whole formats with several conversions, so that every argument is taken
// in its turn and every field lands where it should.
TEST(console, whole_formats_agree_with_snprintf)
{
    for (const char* n : {"0", "17", "18446744073709551615"})
        expect_like_snprintf(note_nul, n);
    for (unsigned v : {0x0U, 0x100U, 0x7FFFU, 0x80F9U}) {
        expect_like_snprintf(one_address, v);
        expect_like_snprintf(address_range, v, v + 15);
    }
    for (int n : {0, 1, -1, 32767, -32768, 4465}) {
        expect_like_snprintf(argc_format, n);
        expect_like_snprintf(checksum_format, n, 0xFEU);
        expect_like_snprintf(where_line, "in.srec", n, "S1 text");
        expect_like_snprintf(data_byte_field, n);
    }
    for (unsigned v : {0x0U, 0x5U, 0xABU, 0xFFU}) {
        for (unsigned address : {0x0U, 0x100U, 0x7FFEU, 0x80F9U}) {
            expect_like_snprintf(overlap_line_1, address, v, 0xFF - v);
            expect_like_snprintf(overlap_line_2.shift_jis, address, v, v);
            expect_like_snprintf(overlap_line_2.utf8, address, v, v);
            expect_like_snprintf(range_line_1, address, v);
            expect_like_snprintf(range_line_2.shift_jis, address, v);
            expect_like_snprintf(range_line_2.utf8, address, v);
            expect_like_snprintf(patch_format, address, 0x33U, v);
        }
        expect_like_snprintf(why_checksum, "in.srec", "12", "515", v, 0xFF - v,
                             note_piece);
    }
    for (const char* name : {"in.srec", "", "a b/c.s19"}) {
        for (const char* format :
             {banner_format, version_format, cant_open_format, cant_read_format,
              cant_create_format, cant_write_format, why_console})
            expect_like_snprintf(format, name);
        expect_like_snprintf(why_not_hex, name, "12", "5", "address field",
                             "'G'");
        expect_like_snprintf(why_field_cut, name, "1", "3", "count field", "");
        expect_like_snprintf(why_data_cut, name, "99999", "27", 9, 13,
                             note_piece);
        expect_like_snprintf(why_not_record, name, "40", "1");
        expect_like_snprintf(why_rest_not_record, name, "40", "516");
        expect_like_snprintf(why_count_differs, name, "7", "5", "12",
                             "1 data record");
        expect_like_snprintf(why_empty, name, empty_input);
        expect_like_snprintf(why_empty_at, name, "1", "1", empty_bom);
        expect_like_snprintf(why_third_argument, name);
        expect_like_snprintf(why_refused, name, "9", "16 bytes",
                             "0x0100-0x010F", "3", kept_values);
        expect_like_snprintf(why_dropped, name, "9", "1 byte", "0x7FFF");
        expect_like_snprintf(why_more_ranges, name, "5", "20 bytes");
        expect_like_snprintf(why_more_range, name, "1 byte");
        expect_like_snprintf(why_all_skipped, name, "2", "1", "1024");
        expect_like_snprintf(why_one_skipped, name, "2", "1");
        expect_like_snprintf(why_file, name, "open", "No such file");
        expect_like_snprintf(why_no_directory, name, "create", "No such file",
                             "a b");
        expect_like_snprintf(why_after_end, name, "3", "1", "2");
        expect_like_snprintf(why_data_cut, name, "1", "20", 6, 16,
                             note_file_end);
    }
}

// A conversion the formatter does not know would shift every argument
// after it; it stops the program instead.
TEST(console, unknown_conversion_aborts)
{
    char out[16];
    EXPECT_DEATH(
        (void)unchecked::format_text(out, sizeof out, nullptr, 0, "%u", 1U),
        "");
}

TEST(console, output_larger_than_buffer_is_kept_in_order)
{
    std::string text = console_of([] {
        static char big[200000];
        std::memset(big, 'x', sizeof big);
        unchecked::console_print("a");
        console_write(big, sizeof big);
        unchecked::console_print("b");
    });
    EXPECT_EQ(text, "a" + std::string(200000, 'x') + "b");
}

// Names and arguments on standard error: each control character and DEL
// as \xNN, so that none can move the cursor or forge a line; UTF-8 as it
// is; an argument's quote and backslash escaped too, since it stands
// between quotes.
TEST(console, names_and_arguments_shown_escaped)
{
    struct shown_case {
        const char* text;
        const char* as_name;
        const char* as_argument;
    };
    for (const shown_case& c : std::vector<shown_case>{
             {"in.srec", "in.srec", "in.srec"},
             {"a\x7F"
              "b",
              "a\\x7Fb", "a\\x7Fb"},
             {"\x1F\x20~", "\\x1F ~", "\\x1F ~"},
             {"\t\x1B[2J", "\\x09\\x1B[2J", "\\x09\\x1B[2J"},
             {"caf\xC3\xA9\xF0\x9F\x98\x80", "caf\xC3\xA9\xF0\x9F\x98\x80",
              "caf\xC3\xA9\xF0\x9F\x98\x80"},
             {"a\"b\\", "a\"b\\", "a\\x22b\\x5C"},
         }) {
        SCOPED_TRACE(c.text);
        static char out[shown_name_room];
        EXPECT_STREQ(show_name(out, c.text), c.as_name);
        EXPECT_STREQ(shown_argument(c.text), c.as_argument);
    }
}

} // namespace
