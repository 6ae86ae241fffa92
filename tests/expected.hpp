// Expected bytes for the tests, written out independently of the tool's own
// tables: the console texts in Shift JIS (and in UTF-8, as a UTF-8 terminal
// shows them), the warning blocks, records, the explanations on standard
// error, and the walkthrough's input and outputs.
#ifndef ROMTIDY_TESTS_EXPECTED_HPP
#define ROMTIDY_TESTS_EXPECTED_HPP

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "geometry.hpp"

// The bytes of a list of hex pairs, "72 6F 6D".
inline std::string from_hex(const char* pairs)
{
    std::string bytes;
    for (const char* at = pairs; *at != '\0'; at += at[2] == ' ' ? 3 : 2)
        bytes += static_cast<char>(std::stoi(std::string(at, 2), nullptr, 16));
    return bytes;
}

// The Japanese texts in Shift JIS (code page 932), as the tool writes them:
// each format string before formatting, 09 the tab, 0A the line feed, the
// spaces, conversions and full stops ASCII.  Written out here as bytes, not
// made from the texts' UTF-8 form as the build makes the tool's.
// "romtidy 入力ファイル 出力ファイル [-38400]\n" (input file, output file)
inline const std::string jp_usage_1 =
    from_hex("72 6F 6D 74 69 64 79 20 93 FC 97 CD 83 74 83 40 83 43 83 8B 20 "
             "8F 6F 97 CD 83 74 83 40 83 43 83 8B 20 5B 2D 33 38 34 30 30 5D "
             "0A");
// "同じアドレスが２回出てきたときにはワーニング\n"
inline const std::string jp_usage_2 =
    from_hex("93 AF 82 B6 83 41 83 68 83 8C 83 58 82 AA 82 51 89 F1 8F 6F 82 "
             "C4 82 AB 82 BD 82 C6 82 AB 82 C9 82 CD 83 8F 81 5B 83 6A 83 93 "
             "83 4F 0A");
// "\t注意 アドレス %04X Old=%02X New=%02X\n" (caution, address)
inline const std::string jp_overlap_caution =
    from_hex("09 92 8D 88 D3 20 83 41 83 68 83 8C 83 58 20 25 30 34 58 20 4F "
             "6C 64 3D 25 30 32 58 20 4E 65 77 3D 25 30 32 58 0A");
// "\t同じアドレスに違うデータを格納しています.\n"
inline const std::string jp_different_data =
    from_hex("09 93 AF 82 B6 83 41 83 68 83 8C 83 58 82 C9 88 E1 82 A4 83 66 "
             "81 5B 83 5E 82 F0 8A 69 94 5B 82 B5 82 C4 82 A2 82 DC 82 B7 2E "
             "0A");
// "\t内容を無視します\n", the fourth line of an overlap block and the third
// of an out-of-range one.
inline const std::string jp_ignored =
    from_hex("09 93 E0 97 65 82 F0 96 B3 8E 8B 82 B5 82 DC 82 B7 0A");
// "\t注意 アドレス %04X Value=%02X 範囲外です.\n" (out of range)
inline const std::string jp_range_caution =
    from_hex("09 92 8D 88 D3 20 83 41 83 68 83 8C 83 58 20 25 30 34 58 20 56 "
             "61 6C 75 65 3D 25 30 32 58 20 94 CD 88 CD 8A 4F 82 C5 82 B7 2E "
             "0A");
inline const std::string usage_sjis = jp_usage_1 + jp_usage_2;
// "\t注意 アドレス ", where the Japanese line of both warning blocks begins.
inline const std::string jp_caution =
    jp_overlap_caution.substr(0, jp_overlap_caution.find('%'));

// The same texts as a UTF-8 terminal shows them.
inline const std::string jp_caution_utf8 = "\t注意 アドレス ";
inline const std::string usage_utf8 =
    "romtidy 入力ファイル 出力ファイル [-38400]\n"
    "同じアドレスが２回出てきたときにはワーニング\n";

// `format` with its conversions (%04X, %02X) replaced by `values` in order.
inline std::string filled(std::string format,
                          std::initializer_list<std::string> values)
{
    std::size_t at = 0;
    for (const std::string& value : values) {
        at = format.find('%', at);
        format.replace(at, 4, value);
        at += value.size();
    }
    return format;
}

inline std::string overlap_block(unsigned address, unsigned old_value,
                                 unsigned new_value, const std::string& where)
{
    return "Warning Address " + hex4(address) +
           " Old Value=" + hex2(old_value) + " New Value=" + hex2(new_value) +
           "\n" +
           filled(jp_overlap_caution,
                  {hex4(address), hex2(old_value), hex2(new_value)}) +
           jp_different_data + jp_ignored + "\t " + where + "\n";
}

inline std::string range_block(unsigned address, unsigned value,
                               const std::string& where)
{
    return "Warning Address " + hex4(address) + " Value=" + hex2(value) +
           " Out of Range\n" +
           filled(jp_range_caution, {hex4(address), hex2(value)}) + jp_ignored +
           "\t " + where + "\n";
}

// A record of type `type` with an address (or record count) field of
// `address_bytes` bytes, uppercase, with its checksum; `sum_error` is added
// to the checksum to make it wrong.
inline std::string typed_record(char type, unsigned address_bytes,
                                unsigned long address, const std::string& data,
                                unsigned sum_error = 0)
{
    unsigned count = static_cast<unsigned>(data.size()) + address_bytes + 1;
    unsigned sum = count;
    std::string line = std::string("S") + type + hex2(count);
    for (unsigned i = address_bytes; i-- > 0;) {
        unsigned byte = static_cast<unsigned>(address >> (8 * i)) & 0xFF;
        line += hex2(byte);
        sum += byte;
    }
    for (char c : data) {
        line += hex2(static_cast<unsigned char>(c));
        sum += static_cast<unsigned char>(c);
    }
    return line + hex2(0xFF - (sum & 0xFF) + sum_error) + "\n";
}

// An S1 record of `data` at `address`, uppercase, with its checksum.
inline std::string record(unsigned address, const std::string& data)
{
    return typed_record('1', 2, address, data);
}

// The same, its bytes given as numbers.
inline std::string s1(unsigned address, const std::vector<unsigned>& bytes)
{
    std::string data;
    for (unsigned byte : bytes)
        data += static_cast<char>(byte);
    return typed_record('1', 2, address, data);
}

// S0 lines of `bytes` (at least 3) bytes in all, so that what follows them
// starts at a chosen offset in the file: 512 bytes to a line, and the last
// line the rest, from 3 to 514.
inline std::string header_lines(std::size_t bytes)
{
    std::string lines;
    while (lines.size() < bytes) {
        std::size_t rest = bytes - lines.size();
        std::size_t size = rest <= 514 ? rest : 512;
        lines += "S0" + std::string(size - 3, ' ') + "\n";
    }
    return lines;
}

// ---------------------------------------------------------------------------
// The explanations on standard error, one builder for each kind, from the
// parts that vary: the input's name, its line and column counted from 1,
// and the values.  The tests that expect an explanation take it from here.

// "FILE:LINE:COLUMN: " and "FILE:LINE: ", the places that begin an
// explanation about the input.
inline std::string input_place(const std::string& file, unsigned long line,
                               unsigned long column)
{
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) +
           ": ";
}

inline std::string input_line(const std::string& file, unsigned long line)
{
    return file + ":" + std::to_string(line) + ": ";
}

// A character as the explanations quote it: 'G', or '\x80' for one that is
// not printable ASCII, a quote or a backslash.
inline std::string shown_char(char c)
{
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\'' && c != '\\')
        return std::string("'") + c + "'";
    return "'\\x" + hex2(byte) + "'";
}

// The field of the `n`th data byte (from 1), for not_hex_error.
inline std::string data_byte(unsigned n)
{
    return "data byte " + std::to_string(n);
}

// A field ("count field", "address field", "record count field",
// "checksum field" or a data_byte) whose character `c` is not a hex digit.
inline std::string not_hex_error(const std::string& file, unsigned long line,
                                 unsigned long column, const std::string& field,
                                 char c)
{
    return input_place(file, line, column) + "error: " + field + ": " +
           shown_char(c) + " is not a hex digit\n";
}

// Why a record's text ended early, added to the three explanations below.
inline std::string cut_by_nul(unsigned long column)
{
    return "; a NUL at column " + std::to_string(column) + " ends the line";
}
inline const std::string cut_by_ctrl_z = "; a Ctrl-Z ends the input there";
inline const std::string cut_in_pieces =
    "; the line is longer than any record can be (514 characters) and is "
    "read in pieces";
// A record cut short where the file ends (placed at its last byte).
inline const std::string cut_by_file_end =
    " at the end of the file: was it cut short?";

// A record that ends within `field` ("count field", "address field").
inline std::string field_cut_error(const std::string& file, unsigned long line,
                                   unsigned long column,
                                   const std::string& field,
                                   const std::string& cut = "")
{
    return input_place(file, line, column) + "error: record ends in its " +
           field + cut + "\n";
}

// A record that ends after `decoded` of its `wanted` data bytes.
inline std::string data_cut_error(const std::string& file, unsigned long line,
                                  unsigned long column, unsigned decoded,
                                  unsigned wanted, const std::string& cut = "")
{
    return input_place(file, line, column) + "error: record ends after " +
           std::to_string(decoded) + " of " + std::to_string(wanted) +
           " data bytes" + cut + "\n";
}

// A checksum field that holds `is` where the record's bytes call for
// `calls_for`.
inline std::string checksum_error(const std::string& file, unsigned long line,
                                  unsigned long column, unsigned is,
                                  unsigned calls_for,
                                  const std::string& cut = "")
{
    return input_place(file, line, column) + "error: checksum is 0x" +
           hex2(is) + ", the record's bytes call for 0x" + hex2(calls_for) +
           cut + "\n";
}

// Reading stopped at a line, or at the rest of a long line past its first
// piece, that is not a record, with more text after it.
inline std::string not_record_warning(const std::string& file,
                                      unsigned long line, unsigned long column)
{
    return input_place(file, line, column) +
           "warning: reading stopped at a line that is not a record; the "
           "rest of the input is ignored\n";
}

inline std::string rest_not_record_warning(const std::string& file,
                                           unsigned long line,
                                           unsigned long column)
{
    return input_place(file, line, column) +
           "warning: reading stopped at the rest of a line longer than any "
           "record can be (514 characters), which is not a record; the rest "
           "of the input is ignored\n";
}

// The first record after the end record of line `end_line`.
inline std::string after_end_warning(const std::string& file,
                                     unsigned long line, unsigned long column,
                                     unsigned long end_line)
{
    return input_place(file, line, column) +
           "warning: reading stopped at the end record on line " +
           std::to_string(end_line) +
           "; this record and the rest of the input are ignored\n";
}

// An S5 or S6 record's count `count`, after `records` data records.
inline std::string count_differs_warning(const std::string& file,
                                         unsigned long line,
                                         unsigned long column,
                                         unsigned long count,
                                         unsigned long records)
{
    return input_place(file, line, column) + "warning: the record count is " +
           std::to_string(count) + ", but " +
           (records == 1 ? std::string("1 data record")
                         : std::to_string(records) + " data records") +
           " came before it: records may be missing or extra, and the image "
           "holds those read\n";
}

// An empty image because all `records` data records are at 0x8000 and
// above, placed at the first of them.
inline std::string skipped_warning(const std::string& file, unsigned long line,
                                   unsigned long column, unsigned long records)
{
    return input_place(file, line, column) + "warning: the image is empty: " +
           (records == 1 ? std::string("the one data record is at 0x8000 or "
                                       "above")
                         : "all " + std::to_string(records) +
                               " data records are at 0x8000 and above") +
           ", where records are skipped; link the code below 0x8000, or move "
           "it there with an offset\n";
}

// A third argument other than -38400, `shown` as the warning shows it.
inline std::string third_argument_warning(const std::string& shown)
{
    return "romtidy: warning: the third argument \"" + shown +
           "\" makes the patch write 0x13 instead of 0x50; any third "
           "argument does\n";
}

// Why the image is empty, for empty_image_warning and its placed form.
namespace empty_because
{
inline const std::string input_empty = "the input is empty";
inline const std::string byte_order_mark =
    "the input begins with a UTF-8 byte-order mark, so its first line is not "
    "a record: save it as UTF-8 without a byte-order mark, or as ASCII";
inline const std::string lowercase =
    "the records are lowercase ('s'), and romtidy reads them only in "
    "uppercase: convert them, as tr a-z A-Z does";
inline const std::string intel_hex =
    "the input looks like Intel HEX, whose lines begin with ':'; romtidy "
    "reads Motorola S-records";
inline const std::string binary =
    "the input looks like a binary file, not S-record text; S-records are "
    "made from an ELF file with objcopy -O srec fw.elf fw.s19";
inline const std::string not_record =
    "reading stopped at a line that is not a record";
inline const std::string rest_not_record =
    "reading stopped at the rest of a line longer than any record can be "
    "(514 characters), which is not a record";
inline const std::string utf16 =
    "the input is UTF-16 text (as PowerShell 5 writes with '>'), and "
    "romtidy reads ASCII: write it as ASCII, with Out-File -Encoding ascii "
    "or Set-Content -Encoding ascii";
inline const std::string all_dropped =
    "every data byte was addressed past 0x7FFE and dropped";
inline const std::string no_bytes = "the data records carry no bytes";
inline const std::string no_data_records = "the input holds no data records";
inline const std::string end_record_first =
    "an end record (S7, S8 or S9) ended the data before any data record";
inline const std::string ctrl_z_first =
    "a Ctrl-Z ended the input before any data record";
} // namespace empty_because

inline std::string empty_image_warning(const std::string& file,
                                       const std::string& because)
{
    return "romtidy: " + file + ": warning: the image is empty: " + because +
           "\n";
}

inline std::string empty_image_warning_at(const std::string& file,
                                          unsigned long line,
                                          unsigned long column,
                                          const std::string& because)
{
    return input_place(file, line, column) +
           "warning: the image is empty: " + because + "\n";
}

// "1 byte", "N bytes"; and the addresses low through high, "0x0100" or
// "0x0100-0x0103".
inline std::string byte_count(unsigned long bytes)
{
    return bytes == 1 ? std::string("1 byte")
                      : std::to_string(bytes) + " bytes";
}

inline std::string bytes_at(unsigned low, unsigned high)
{
    return byte_count(high - low + 1) + " at 0x" + hex4(low) +
           (low == high ? std::string() : "-0x" + hex4(high));
}

// The summary: the bytes low through high that line `line` offered,
// refused because line `stored_by` had stored them, or dropped past the
// image; then the ranges left uncounted.
inline std::string refused_warning(const std::string& file, unsigned long line,
                                   unsigned low, unsigned high,
                                   unsigned long stored_by)
{
    return input_line(file, line) + "warning: " + bytes_at(low, high) +
           " ignored: line " + std::to_string(stored_by) + " already stored " +
           (low == high ? "it; its value is kept\n"
                        : "them; its values are kept\n");
}

inline std::string dropped_warning(const std::string& file, unsigned long line,
                                   unsigned low, unsigned high)
{
    return input_line(file, line) + "warning: " + bytes_at(low, high) +
           " dropped: past the image, which ends at 0x7FFE\n";
}

inline std::string more_ranges_note(const std::string& file,
                                    unsigned long ranges, unsigned long bytes)
{
    return "romtidy: " + file + ": note: and " + std::to_string(ranges) +
           (ranges == 1 ? " more range (" : " more ranges (") +
           byte_count(bytes) + ")\n";
}

// A file call that failed (`what`: open, read, create, write) with the
// system's reason, and the missing directory of a file that could not be
// created, when that was why.
inline std::string file_error(const std::string& file, const std::string& what,
                              const std::string& reason,
                              const std::string& missing_directory = "")
{
    return "romtidy: error: " + file + ": can't " + what + ": " + reason +
           (missing_directory.empty()
                ? std::string()
                : "; the directory " + missing_directory + " does not exist") +
           "\n";
}

// The walkthrough: one record of four bytes at 0x0100, and the two files a
// run on it writes.
inline const std::string walkthrough = "S107010001020304ED\n";
inline const std::string walkthrough_bin =
    std::string(0x100, '\xFF') + "\x01\x02\x03\x04";
inline const std::string walkthrough_srec =
    srec_file(walkthrough_bin, 0x100, 0x103);
// What a run that stores nothing writes as its S-record file.
inline const std::string empty_srec = srec_header() + srec_trailer();

// An access ACL as the system stores it: version 2, then (tag, permissions,
// id) in tag order.
inline std::string
acl_bytes(std::initializer_list<std::array<unsigned, 3>> entries)
{
    std::string bytes;
    auto put = [&bytes](unsigned value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return bytes;
}

#endif
