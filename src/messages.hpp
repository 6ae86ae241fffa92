// Every text that romtidy prints, in one place: the console messages on
// standard output, then the English explanations on standard error.
//
// The Japanese lines are Shift JIS (code page 932) bytes, written as escapes
// so that the source stays ASCII; the decoded text stands in the comment
// above each one.  The formats use only %s, %d, %02X, %04X, %02x and %04x.
#ifndef ROMTIDY_MESSAGES_HPP
#define ROMTIDY_MESSAGES_HPP

// romtidy 入力ファイル 出力ファイル [-38400]
inline constexpr char usage_line_1[] =
    "romtidy \x93\xFC\x97\xCD\x83\x74\x83\x40\x83\x43\x83\x8B "
    "\x8F\x6F\x97\xCD\x83\x74\x83\x40\x83\x43\x83\x8B [-38400]\n";

// 同じアドレスが２回出てきたときにはワーニング
inline constexpr char usage_line_2[] =
    "\x93\xAF\x82\xB6\x83\x41\x83\x68\x83\x8C\x83\x58\x82\xAA\x82\x51\x89\xF1"
    "\x8F\x6F\x82\xC4\x82\xAB\x82\xBD\x82\xC6\x82\xAB\x82\xC9\x82\xCD\x83\x8F"
    "\x81\x5B\x83\x6A\x83\x93\x83\x4F\n";

inline constexpr char banner_format[] = "%s for motorola-s ver 2.00\n";
inline constexpr char argc_format[] = "argc=%d\n";

// An address that already holds data: the first value stays.
inline constexpr char overlap_line_1[] =
    "Warning Address %04X Old Value=%02X New Value=%02X\n";
// \t注意 アドレス %04X Old=%02X New=%02X
inline constexpr char overlap_line_2[] =
    "\t\x92\x8D\x88\xD3 \x83\x41\x83\x68\x83\x8C\x83\x58 "
    "%04X Old=%02X New=%02X\n";
// \t同じアドレスに違うデータを格納しています.
inline constexpr char overlap_line_3[] =
    "\t\x93\xAF\x82\xB6\x83\x41\x83\x68\x83\x8C\x83\x58\x82\xC9\x88\xE1\x82\xA4"
    "\x83\x66\x81\x5B\x83\x5E\x82\xF0\x8A\x69\x94\x5B\x82\xB5\x82\xC4\x82\xA2"
    "\x82\xDC\x82\xB7.\n";

// A byte addressed past the last cell of the image: it is dropped.
inline constexpr char range_line_1[] =
    "Warning Address %04X Value=%02X Out of Range\n";
// \t注意 アドレス %04X Value=%02X 範囲外です.
inline constexpr char range_line_2[] =
    "\t\x92\x8D\x88\xD3 \x83\x41\x83\x68\x83\x8C\x83\x58 "
    "%04X Value=%02X \x94\xCD\x88\xCD\x8A\x4F\x82\xC5\x82\xB7.\n";

// Shared by both warning blocks.
// \t内容を無視します
inline constexpr char ignored_line[] =
    "\t\x93\xE0\x97\x65\x82\xF0\x96\xB3\x8E\x8B\x82\xB5\x82\xDC\x82\xB7\n";
// Input name, line number and the record text.
inline constexpr char where_line[] = "\t %s(%d) %s\n";

inline constexpr char patch_format[] = "changed ad:0x%04x 0x%02x->0x%02x\n";

inline constexpr char cant_open_format[] = "%s can't open\n";
inline constexpr char cant_read_format[] = "%s can't read\n";
inline constexpr char checksum_format[] = "CheckSumError line %d 0x%02x\n";
inline constexpr char cant_create_format[] = "%s can't create\n";
inline constexpr char cant_write_format[] = "%s can't write\n";

// Standard error: why a run failed, or what it left out.  Standard output
// keeps exactly the messages above; these add what a user would otherwise
// have to guess.  Line numbers here count every line, without wrapping.
inline constexpr char usage_help[] =
    "usage: romtidy INPUT OUTPUT [-38400]\n"
    "       a third argument, whatever its text, patches with 0x13 instead of "
    "0x50\n";
// Input name, line, field, the character, its column.
inline constexpr char why_not_hex[] =
    "romtidy: %s(%s): %s: %s at column %d is not a hex digit\n";
inline constexpr char data_byte_field[] = "data byte %d";
// Input name, line, the field that the record ends in.
inline constexpr char why_field_cut[] =
    "romtidy: %s(%s): record ends in its %s%s\n";
inline constexpr char why_data_cut[] =
    "romtidy: %s(%s): record ends after %d of %d data bytes%s\n";
// Notes on why a record text ended early, appended to the two above.
inline constexpr char note_nul[] = "; a NUL at column %d ends the line";
inline constexpr char note_ctrl_z[] = "; a Ctrl-Z ends the input there";
inline constexpr char note_piece[] =
    "; the line is longer than 515 characters and is read in pieces";
inline constexpr char why_checksum[] =
    "romtidy: %s(%s): checksum is 0x%02X, the record's bytes call for 0x%02X\n";
inline constexpr char why_not_record[] =
    "romtidy: %s(%s): reading stopped at a line that is not a record; the rest "
    "of the input is ignored\n";
inline constexpr char why_all_skipped[] =
    "romtidy: %s: no data below 0x8000; %s records at 0x8000 and above were "
    "skipped\n";
inline constexpr char why_one_skipped[] =
    "romtidy: %s: no data below 0x8000; %s record at 0x8000 and above was "
    "skipped\n";
// File name, what failed (open, read, create, write), the system's reason.
inline constexpr char why_file[] = "romtidy: %s: can't %s: %s\n";
inline constexpr char why_console[] =
    "romtidy: standard output: can't write: %s\n";

#endif
