// The output forms of the image.
//
// The S-record form is the same whatever the input looked like: a fixed
// header, rows of sixteen bytes on 16-byte boundaries (erased bytes
// included), and a fixed trailer.  Positions past the image's last cell,
// which only the topmost rows reach, are written as erased bytes.  The whole
// file is formatted in a static buffer and written in one call.
#include "image_out.hpp"

#include <cstddef>
#include <cstring>

#include "hex.hpp"
#include "memory_image.hpp"

namespace
{

constexpr char srec_header[] = "S00E000061202020202020206D6F7460\n";
constexpr char srec_trailer[] = "S9030000FC\n";
constexpr unsigned row_bytes = 16;
// Count field of a row: two address bytes, sixteen data bytes, a checksum.
constexpr unsigned row_count = 2 + row_bytes + 1;
// "S1", count, address, data, checksum, line feed.
constexpr std::size_t row_chars = 2 + 2 + 4 + 2 * row_bytes + 2 + 1;
// Rows can run from 0x0000 up to the row at 0x8000 just past the image.
constexpr std::size_t max_rows = (image_size + row_bytes) / row_bytes + 1;
constexpr std::size_t max_srec_file =
    sizeof srec_header - 1 + max_rows * row_chars + sizeof srec_trailer - 1;

char srec_file[max_srec_file];

char* put_hex_byte(char* out, unsigned value)
{
    put_hex_pair(out, value);
    return out + 2;
}

char* put_text(char* out, const char* text, std::size_t length)
{
    std::memcpy(out, text, length);
    return out + length;
}

std::uint8_t image_byte_at(std::size_t address)
{
    return address < image_size ? image[address] : erased_byte;
}

char* put_row(char* out, unsigned row)
{
    unsigned sum = row_count + (row >> 8) + (row & 0xFF);
    *out++ = 'S';
    *out++ = '1';
    out = put_hex_byte(out, row_count);
    out = put_hex_byte(out, row >> 8);
    out = put_hex_byte(out, row & 0xFF);
    for (unsigned i = 0; i < row_bytes; ++i) {
        std::uint8_t value = image_byte_at(row + i);
        out = put_hex_byte(out, value);
        sum += value;
    }
    out = put_hex_byte(out, 0xFF - (sum & 0xFF));
    *out++ = '\n';
    return out;
}

} // namespace

void write_srecords(std::FILE* output, std::uint16_t low, std::uint16_t high)
{
    // The store rule never lets high pass the last cell; holding to that
    // here keeps the rows within the buffer whatever the caller passes.
    unsigned last = high < image_size ? high : image_size - 1;
    // The last row written is the one after the row that holds high.
    unsigned end = (last + row_bytes) & ~(row_bytes - 1);
    char* out = put_text(srec_file, srec_header, sizeof srec_header - 1);
    for (unsigned row = low & ~(row_bytes - 1); row <= end; row += row_bytes)
        out = put_row(out, row);
    out = put_text(out, srec_trailer, sizeof srec_trailer - 1);
    (void)std::fwrite(srec_file, 1, static_cast<std::size_t>(out - srec_file),
                      output);
}

void write_binary(std::FILE* output, std::uint16_t low, std::uint16_t high)
{
    if (low > high)
        return;
    std::size_t length = std::size_t{high} + 1;
    if (length > image_size)
        length = image_size;
    (void)std::fwrite(image, 1, length, output);
}
