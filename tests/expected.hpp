// Expected bytes for the tests, written out independently of the tool's own
// tables: the console texts in Shift JIS (and in UTF-8, as a UTF-8 terminal
// shows them), the warning blocks, records, and the walkthrough's input and
// outputs.
#ifndef ROMTIDY_TESTS_EXPECTED_HPP
#define ROMTIDY_TESTS_EXPECTED_HPP

#include <string>

#include "geometry.hpp"

// "romtidy 入力ファイル 出力ファイル [-38400]\n"
inline const std::string jp_usage_1 =
    "romtidy \x93\xFC\x97\xCD\x83\x74\x83\x40\x83\x43\x83\x8B "
    "\x8F\x6F\x97\xCD\x83\x74\x83\x40\x83\x43\x83\x8B [-38400]\n";
// "同じアドレスが２回出てきたときにはワーニング\n"
inline const std::string jp_usage_2 =
    "\x93\xAF\x82\xB6\x83\x41\x83\x68\x83\x8C\x83\x58\x82\xAA\x82\x51\x89"
    "\xF1\x8F\x6F\x82\xC4\x82\xAB\x82\xBD\x82\xC6\x82\xAB\x82\xC9\x82\xCD"
    "\x83\x8F\x81\x5B\x83\x6A\x83\x93\x83\x4F\n";
inline const std::string usage_sjis = jp_usage_1 + jp_usage_2;
// "\t注意 アドレス " (caution, address), the start of the Japanese line of
// both warning blocks.
inline const std::string jp_caution =
    "\t\x92\x8D\x88\xD3 \x83\x41\x83\x68\x83\x8C\x83\x58 ";
// "\t同じアドレスに違うデータを格納しています.\n"
inline const std::string jp_different_data =
    "\t\x93\xAF\x82\xB6\x83\x41\x83\x68\x83\x8C\x83\x58\x82\xC9\x88\xE1\x82\xA4"
    "\x83\x66\x81\x5B\x83\x5E\x82\xF0\x8A\x69\x94\x5B\x82\xB5\x82\xC4\x82\xA2"
    "\x82\xDC\x82\xB7.\n";
// "\t内容を無視します\n"
inline const std::string jp_ignored =
    "\t\x93\xE0\x97\x65\x82\xF0\x96\xB3\x8E\x8B\x82\xB5\x82\xDC\x82\xB7\n";
// " 範囲外です.\n" (out of range)
inline const std::string jp_out_of_range =
    " \x94\xCD\x88\xCD\x8A\x4F\x82\xC5\x82\xB7.\n";

// The same texts in UTF-8.
inline const std::string jp_caution_utf8 =
    "\t\xE6\xB3\xA8\xE6\x84\x8F \xE3\x82\xA2\xE3\x83\x89\xE3\x83\xAC"
    "\xE3\x82\xB9 ";
inline const std::string usage_utf8 =
    "romtidy \xE5\x85\xA5\xE5\x8A\x9B\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4"
    "\xE3\x83\xAB \xE5\x87\xBA\xE5\x8A\x9B\xE3\x83\x95\xE3\x82\xA1"
    "\xE3\x82\xA4\xE3\x83\xAB [-38400]\n"
    "\xE5\x90\x8C\xE3\x81\x98\xE3\x82\xA2\xE3\x83\x89\xE3\x83\xAC"
    "\xE3\x82\xB9\xE3\x81\x8C\xEF\xBC\x92\xE5\x9B\x9E\xE5\x87\xBA"
    "\xE3\x81\xA6\xE3\x81\x8D\xE3\x81\x9F\xE3\x81\xA8\xE3\x81\x8D"
    "\xE3\x81\xAB\xE3\x81\xAF\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x8B"
    "\xE3\x83\xB3\xE3\x82\xB0\n";

inline std::string overlap_block(unsigned address, unsigned old_value,
                                 unsigned new_value, const std::string& where)
{
    return "Warning Address " + hex4(address) +
           " Old Value=" + hex2(old_value) + " New Value=" + hex2(new_value) +
           "\n" + jp_caution + hex4(address) + " Old=" + hex2(old_value) +
           " New=" + hex2(new_value) + "\n" + jp_different_data + jp_ignored +
           "\t " + where + "\n";
}

inline std::string range_block(unsigned address, unsigned value,
                               const std::string& where)
{
    return "Warning Address " + hex4(address) + " Value=" + hex2(value) +
           " Out of Range\n" + jp_caution + hex4(address) +
           " Value=" + hex2(value) + jp_out_of_range + jp_ignored + "\t " +
           where + "\n";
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

// The walkthrough: one record of four bytes at 0x0100, and the two files a
// run on it writes.
inline const std::string walkthrough = "S107010001020304ED\n";
inline const std::string walkthrough_bin =
    std::string(0x100, '\xFF') + "\x01\x02\x03\x04";
inline const std::string walkthrough_srec =
    srec_file(walkthrough_bin, 0x100, 0x103);
// What a run that stores nothing writes as its S-record file.
inline const std::string empty_srec = srec_header() + srec_trailer();

#endif
