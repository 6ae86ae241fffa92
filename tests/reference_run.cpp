// The reference model: the rules of a run, followed one byte and one line at
// a time.
#include "reference_run.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "expected.hpp"
#include "geometry.hpp"

namespace
{

// Counts the line feed too: a line of 514 characters and its line feed make one piece, one of 515
// leaves the line feed to the next.
constexpr std::size_t piece_limit = 515;
// Cells run from 0 to 0x7FFE. A record may still start at 0x7FFF, since only 0x8000 and up is
// skipped, and store() then reports its bytes.
constexpr unsigned cells = 0x7FFF;

struct model {
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(cells, 0xFF);
    // Low above high means nothing is stored yet; the first stored byte sets the range, even at
    // address 0, where high is already right.
    unsigned low = 0x7FFF;
    unsigned high = 0;
    std::int16_t line = 1;
    std::string console;
};

int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The byte whose two hex digits stand at `pos` of the record text, or -1
// when they are not hex digits or run past its end.
int byte_at(const std::string& text, std::size_t pos)
{
    if (pos >= text.size())
        return -1;
    int high = digit(text[pos]);
    if (high < 0 || pos + 1 >= text.size())
        return -1;
    int low = digit(text[pos + 1]);
    return low < 0 ? -1 : high * 16 + low;
}

// 0xFF marks a free cell, so a stored 0xFF can be replaced later without a message. Otherwise the
// first value stays, and the range grows either way.
void store(model& m, unsigned address, unsigned value, const std::string& where)
{
    if (address >= cells) {
        m.console += range_block(address & 0xFFFF, value, where);
        return;
    }
    if (m.image[address] == 0xFF)
        m.image[address] = static_cast<std::uint8_t>(value);
    else
        m.console += overlap_block(address, m.image[address], value, where);
    if (address > m.high)
        m.high = address;
    if (address < m.low)
        m.low = address;
}

// Splits the input into pieces by the DOS text rules.
std::vector<std::string> pieces_of(const std::string& input)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : input) {
        if (c == '\x1A')
            break;
        // Dropped before it is counted, so it takes no room in the piece.
        if (c == '\r')
            continue;
        piece += c;
        if (c == '\n' || piece.size() == piece_limit) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);
    return pieces;
}

// One record; false when it ends the run.
bool read_record(model& m, const std::string& text, char type,
                 const std::string& input_name)
{
    // Two address bytes serve type 1 and any type not named below, such as 4 or X.
    unsigned width = 2;
    bool stores = true;
    if (type == '2')
        width = 3;
    if (type == '3')
        width = 4;
    if (type == '5' || type == '6') {
        width = type == '5' ? 2 : 3;
        stores = false;
    }
    int count = byte_at(text, 2);
    if (count < 0)
        return false;
    unsigned long address = 0;
    unsigned sum = static_cast<unsigned>(count);
    for (unsigned i = 0; i < width; ++i) {
        int b = byte_at(text, 4 + 2 * i);
        if (b < 0)
            return false;
        address = address * 256 + static_cast<unsigned>(b);
        sum += static_cast<unsigned>(b);
    }
    // Decided before the data and checksum are looked at, so bad digits there do not fail the run;
    // the line still counts.
    if (stores && address >= 0x8000) {
        ++m.line;
        return true;
    }
    char where[64];
    (void)std::snprintf(where, sizeof where, "(%d) ", m.line);
    std::string where_text = input_name + where + text;
    // The count covers address, data and checksum: 7 with a two-byte address leaves 4 data bytes.
    // The signed result lets a count that is too small give no data.
    for (int i = 0; i < count - static_cast<int>(width) - 1; ++i) {
        int b = byte_at(text, 4 + 2 * width + 2 * static_cast<unsigned>(i));
        if (b < 0)
            return false;
        // Stored before the checksum is known, so messages from here stay on the console even if
        // the record fails later.
        if (stores)
            store(m, static_cast<unsigned>(address) + static_cast<unsigned>(i),
                  static_cast<unsigned>(b), where_text);
        sum += static_cast<unsigned>(b);
    }
    // Taken from the end of the text, not from where the count puts it: "ED5" at the end gives
    // 0xD5.
    int checksum = byte_at(text, text.size() - 2);
    if (checksum < 0)
        return false;
    sum = (sum + static_cast<unsigned>(checksum)) & 0xFF;
    // For S107010001020304ED the bytes before the checksum add up to 0x12, and 0xED makes 0xFF;
    // 0xEC would leave 0xFE, which is printed.
    if (sum != 0xFF) {
        char line[64];
        (void)std::snprintf(line, sizeof line, "CheckSumError line %d 0x%02x\n",
                            m.line, sum);
        m.console += line;
        return false;
    }
    ++m.line;
    return true;
}

} // namespace

reference_result reference_run(const std::string& program,
                               const std::string& input_name,
                               const std::string& input, int argc)
{
    model m;
    m.console = program + " for motorola-s ver 2.00\n";
    for (const std::string& piece : pieces_of(input)) {
        std::string text = piece.substr(0, piece.find('\0'));
        // The line feed still counts here: "S\n" goes on and fails for want of a count, while an
        // empty line just ends reading with status 0.
        if (text.size() < 2 || text[0] != 'S')
            break;
        char type = text[1];
        if (type == '0') {
            ++m.line;
            continue;
        }
        if (type == '7' || type == '8' || type == '9')
            break;
        if (text.back() == '\n')
            text.pop_back();
        if (!read_record(m, text, type, input_name))
            return {1, m.console, "", ""};
    }

    char line[64];
    (void)std::snprintf(line, sizeof line, "argc=%d\n", argc);
    m.console += line;
    unsigned patch = argc < 4 ? 0x50 : 0x13;
    // All four bytes must lie within the stored range, which also keeps p + 3 inside the image.
    for (unsigned p = m.low; p + 3 <= m.high && m.low <= m.high; ++p) {
        if (m.image[p] == 0xF8 && m.image[p + 1] == 0x33 &&
            m.image[p + 2] == 0x38 && m.image[p + 3] == 0xB9) {
            (void)std::snprintf(line, sizeof line,
                                "changed ad:0x%04x 0x33->0x%02x\n", p + 1,
                                patch);
            m.console += line;
            m.image[p + 1] = static_cast<std::uint8_t>(patch);
        }
    }

    std::string bytes(m.image.begin(), m.image.end());
    // The binary starts at address 0, so the cells below low come out as 0xFF.
    return {0, m.console, srec_file(bytes, m.low, m.high),
            bytes.substr(0, binary_length(m.low, m.high))};
}
