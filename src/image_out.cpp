// The output forms of the image.
//
// The S-record form is the same whatever the input looked like: a fixed
// header, rows of sixteen bytes on 16-byte boundaries (erased bytes
// included), and a fixed trailer.  Positions past the image's last cell,
// which only the topmost rows reach, are written as erased bytes.
#include "image_out.hpp"

#include <cstddef>
#include <cstring>

#include "digits.hpp"
#include "kernels.hpp"
#include "memory_image.hpp"

namespace
{

using srec_layout::row_bytes;
using srec_layout::row_chars;
using srec_layout::row_count;
constexpr const char (&srec_header)[sizeof srec_layout::header] =
    srec_layout::header;
constexpr const char (&srec_trailer)[sizeof srec_layout::trailer] =
    srec_layout::trailer;
static_assert(row_bytes % 16 == 0, "rows are encoded sixteen bytes at a time");
// The text goes out in pieces: a small buffer keeps a run's first touch of
// fresh memory, which costs more than a write, to a few pages.
constexpr std::size_t srec_text_size = std::size_t{16} * 1024;
static_assert(srec_text_size >= sizeof srec_header + row_chars &&
                  srec_text_size >= row_chars + sizeof srec_trailer,
              "room for the header or trailer beside a row");

char srec_text[srec_text_size];

// Hands srec_text up to `end` to the sink; where the next text goes, or
// nullptr when the sink refused it.
char* put_out(byte_sink put, const char* end)
{
    return put(srec_text, static_cast<std::size_t>(end - srec_text)) ? srec_text
                                                                     : nullptr;
}

// Whether `length` more characters fit in srec_text after `out`.
bool room_for(const char* out, std::size_t length)
{
    return length <=
           static_cast<std::size_t>(srec_text + sizeof srec_text - out);
}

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
    // The topmost rows reach past the image and are copied out first.
    std::uint8_t past_image[row_bytes];
    const std::uint8_t* bytes = past_image;
    if (row + row_bytes <= image_size)
        bytes = image + row;
    else
        for (unsigned i = 0; i < row_bytes; ++i)
            past_image[i] = image_byte_at(row + i);
    for (unsigned i = 0; i < row_bytes; i += 16)
        sum += encode_sixteen(bytes + i, out + std::size_t{2} * i);
    out += std::size_t{2} * row_bytes;
    out = put_hex_byte(out, 0xFF - (sum & 0xFF));
    *out++ = '\n';
    return out;
}

// The rows written for [low, high]: from the one holding low through the
// one after the row that holds high.  The store rule never lets high pass
// the last cell; holding to that here keeps the rows within the buffer
// whatever the caller passes.
struct row_range {
    unsigned first;
    unsigned end;
};

row_range rows_of(std::uint16_t low, std::uint16_t high)
{
    unsigned last = high < image_size ? high : image_size - 1;
    return {low & ~(row_bytes - 1U), (last + row_bytes) & ~(row_bytes - 1U)};
}

} // namespace

std::size_t srecords_size(std::uint16_t low, std::uint16_t high)
{
    row_range rows = rows_of(low, high);
    std::size_t count =
        rows.first <= rows.end ? (rows.end - rows.first) / row_bytes + 1 : 0;
    return sizeof srec_header - 1 + count * row_chars + sizeof srec_trailer - 1;
}

std::size_t binary_size(std::uint16_t low, std::uint16_t high)
{
    if (low > high)
        return 0;
    std::size_t length = std::size_t{high} + 1;
    return length < image_size ? length : image_size;
}

bool write_srecords(byte_sink put, std::uint16_t low, std::uint16_t high)
{
    row_range rows = rows_of(low, high);
    char* out = put_text(srec_text, srec_header, sizeof srec_header - 1);
    for (unsigned row = rows.first; row <= rows.end; row += row_bytes) {
        if (!room_for(out, row_chars) && (out = put_out(put, out)) == nullptr)
            return false;
        out = put_row(out, row);
    }
    if (!room_for(out, sizeof srec_trailer - 1) &&
        (out = put_out(put, out)) == nullptr)
        return false;
    out = put_text(out, srec_trailer, sizeof srec_trailer - 1);
    return put_out(put, out) != nullptr;
}

bool write_binary(byte_sink put, std::uint16_t low, std::uint16_t high)
{
    std::size_t length = binary_size(low, high);
    return length == 0 || put(reinterpret_cast<const char*>(image), length);
}
