// Every text that romtidy prints, in one place: the console messages on
// standard output, then the English explanations on standard error.
//
// Each Japanese line is written once, as its UTF-8 text (NAME_utf8, what a
// UTF-8 terminal or a Windows console shows); its Shift JIS (code page 932)
// bytes (NAME_sjis, what the tool writes anywhere else) are made from it by
// the build machine's iconv (cmake/shift_jis.cmake, into shift_jis_texts.hpp
// in the build tree), the same for every target.  The formats use only %s, %d,
// %02X, %04X, %02x and %04x, the conversions of the tool's own formatter,
// which checks each where it is used (console.hpp); message_formats at the
// end lists them all, for the test that holds the formatter to snprintf,
// and a format used but missing from it fails to compile.
#ifndef ROMTIDY_MESSAGES_HPP
#define ROMTIDY_MESSAGES_HPP

#include "shift_jis_texts.hpp"

// A Japanese text in its two forms: the Shift JIS bytes that the tool
// writes, and UTF-8 for a terminal that shows UTF-8 (console_text picks).
struct japanese_text {
    const char* shift_jis;
    const char* utf8;
};

inline constexpr char usage_line_1_utf8[] =
    "romtidy 入力ファイル 出力ファイル [-38400]\n";
inline constexpr japanese_text usage_line_1 = {usage_line_1_sjis,
                                               usage_line_1_utf8};

inline constexpr char usage_line_2_utf8[] =
    "同じアドレスが２回出てきたときにはワーニング\n";
inline constexpr japanese_text usage_line_2 = {usage_line_2_sjis,
                                               usage_line_2_utf8};

// A text printed as it is, and two of them.
inline constexpr char text_format[] = "%s";
inline constexpr char two_texts_format[] = "%s%s";

inline constexpr char banner_format[] = "%s for motorola-s ver 2.00\n";

// The only argument --version, and --help or -h.
inline constexpr char version_format[] = "romtidy %s\n";
// The help of each host, the same but for two paragraphs: how a run can be
// cut short, and how the Japanese lines (and, on Windows, the file names)
// reach a console or a file.
#define ROMTIDY_HELP_OUTPUT_POSIX                                                 \
    "\n"                                                                          \
    "Signals that would end the process are held while the outputs change: one\n" \
    "that came before the first change ends the run with nothing changed, a\n"    \
    "later one is taken once the outputs are in place or put back.  Only\n"       \
    "SIGKILL, a power cut or a disk that fails the undo can leave a temporary,\n" \
    "a file part-written in place, or one output new and the other old; on a\n"   \
    "file system without RENAME_EXCHANGE, so can a failed later rename or cut.\n" \
    "Standard error names what is left, before a signal held meanwhile is\n"      \
    "taken.  The manual names the few races that no system call closes.\n"
#define ROMTIDY_HELP_CONSOLE_POSIX                                                 \
    "\"can't read\", \"can't create\" or \"can't write\" when a run fails.  The\n" \
    "Japanese lines are Shift JIS bytes, shown as UTF-8 on a UTF-8 terminal;\n"    \
    "elsewhere pipe them through iconv to read them:\n"                            \
    "    romtidy INPUT OUTPUT | iconv -f CP932 -t UTF-8\n"
#define ROMTIDY_HELP_OUTPUT_WINDOWS                                                \
    "\n"                                                                           \
    "Ctrl-C, Ctrl-Break and SIGTERM are noted while the outputs change: one\n"     \
    "that came before the first change ends the run with nothing changed, a\n"     \
    "later one is taken once the outputs are in place or put back.  Only a\n"      \
    "forced end (taskkill /f), a power cut or a disk that fails the undo can\n"    \
    "leave a temporary, a file part-written in place, or one output new and the\n" \
    "other old; since Windows can't swap two files, so can a failed later\n"       \
    "rename.  The manual names the few races that no system call closes.\n"
#define ROMTIDY_HELP_CONSOLE_WINDOWS                                            \
    "\"can't read\", \"can't create\" or \"can't write\" when a run fails.\n"   \
    "\n"                                                                        \
    "INPUT and OUTPUT may be any names the file system holds, in any script.\n" \
    "In a console window (Command Prompt, PowerShell, Windows Terminal) the\n"  \
    "Japanese lines and the file names show as they are at any code page.\n"    \
    "Redirected to a file or a pipe, the Japanese lines are Shift JIS (code\n"  \
    "page 932) bytes and the file names UTF-8.\n"
#define ROMTIDY_HELP_TEXT(output, console)                                                  \
    "usage: romtidy INPUT OUTPUT [-38400]\n"                                                \
    "       romtidy --help | -h | --version\n"                                              \
    "\n"                                                                                    \
    "Reads the Motorola S-record file INPUT into a ROM image of 32,767 bytes\n"             \
    "(addresses 0x0000 to 0x7FFE; bytes no record writes stay 0xFF), changes\n"             \
    "every F8 33 38 B9 in the stored range to F8 50 38 B9, and writes the\n"                \
    "image twice: as the S-record file OUTPUT, in S1 rows of 16 bytes between\n"            \
    "a fixed S0 header and S9 trailer, and as the raw binary out.bin, which is\n"           \
    "always written in the current directory.\n"                                            \
    "\n"                                                                                    \
    "  INPUT   S1, S2 and S3 records carry data at 2-, 3- and 4-byte addresses;\n"          \
    "          S5 and S6 checksums are tested and their counts compared with\n"             \
    "          the data records read; S7, S8 and S9 end the data; S0 is\n"                  \
    "          skipped.  Data records at 0x8000 and above are skipped\n"                    \
    "          unchecked, and bytes past 0x7FFE are dropped with a warning.\n"              \
    "          Reading stops, with status 0, at a line shorter than two\n"                  \
    "          characters or one not beginning with S; standard error notes\n"              \
    "          it when more text follows.  DOS text rules hold: a carriage\n"               \
    "          return is dropped, Ctrl-Z ends the input, a line is read in\n"               \
    "          pieces of at most 515 characters and a NUL ends the text of\n"               \
    "          its piece.\n"                                                                \
    "  OUTPUT  Replaced whole, with out.bin: a run that fails changes no file,\n"           \
    "          except what a device, FIFO, terminal or standard output's own\n"             \
    "          file was sent.  Named out.bin, it ends up holding the binary.\n"             \
    "  -38400  Any third argument, whatever its text (-o or --verbose as\n"                 \
    "          well), makes the patch write 0x13 instead of 0x50; standard\n"               \
    "          error notes one other than -38400.\n"                                        \
    "\n"                                                                                    \
    "Each output gets one plan before a byte of either is written, from what\n"             \
    "the system answers (open, fchown, fsetxattr, fchmod), not from a guess:\n"             \
    "  replaced  a new file, or an existing regular file whose owner, group,\n"             \
    "            mode and extended attributes a new file can be given: written\n"           \
    "            to a temporary .NAME.XXXXXX beside it, renamed into place\n"               \
    "            (a new name taken meanwhile: planned again as the file there)\n"           \
    "  directly  a device, FIFO, socket or terminal; standard output's own\n"               \
    "            file, added to after the console's text\n"                                 \
    "  in place  a file named through /dev/fd/N or /proc/self/fd/N, a file\n"               \
    "            with hard links, a mount point, a file in an append-only\n"                \
    "            directory or in one that takes no new file, a file whose\n"                \
    "            owner, group, extended attributes or mode the user can't give\n"           \
    "            a new file\n"                                                              \
    "  skipped   OUTPUT when it is out.bin too, since the binary replaces it\n"             \
    "  refused   an empty name, a name the system won't look up, a directory,\n"            \
    "            an existing file that a plain open for writing refuses, a\n"               \
    "            file to be written in place that the user may not read, a new\n"           \
    "            file in an append-only directory, a file whose temporary\n"                \
    "            can't be made\n" output "\n"                                               \
    "Standard output carries the banner, argc=N, a warning in English and\n"                \
    "Japanese for every address written twice (the first byte stays) and an\n"              \
    "\"Out of Range\" one for every byte past 0x7FFE (it is dropped), a\n"                  \
    "\"changed ad:\" line for each patch, and \"CheckSumError\", \"can't open\",\n" console \
    "\n"                                                                                    \
    "Standard error explains why a run failed: the field and character that\n"              \
    "is not a hex digit, where a record ends early, the checksum a record\n"                \
    "calls for, the system's reason for a file error.  It also notes where\n"               \
    "reading stopped at a line that is not a record with more text after it\n"              \
    "or at an end record with records after it, an S5 or S6 count that\n"                   \
    "differs from the data records read, why the image is empty, and, after\n"              \
    "a run with warnings, which line had first stored each range of refused\n"              \
    "bytes.  A line about a place in the input begins\n"                                    \
    "\"FILE:LINE:COLUMN: error:\", \"warning:\" or \"note:\", as compilers\n"               \
    "write it (the summary names only FILE:LINE:); its line and column count\n"             \
    "the file's own lines and bytes from 1.  A failure with no place begins\n"              \
    "\"romtidy: error: FILE:\", any other line \"romtidy: \".\n"                            \
    "\n"                                                                                    \
    "Exit status: 0 when both files were written, 1 otherwise.\n"
inline constexpr char help_text_posix[] =
    ROMTIDY_HELP_TEXT(ROMTIDY_HELP_OUTPUT_POSIX, ROMTIDY_HELP_CONSOLE_POSIX);
inline constexpr char help_text_windows[] = ROMTIDY_HELP_TEXT(
    ROMTIDY_HELP_OUTPUT_WINDOWS, ROMTIDY_HELP_CONSOLE_WINDOWS);
#undef ROMTIDY_HELP_TEXT
#undef ROMTIDY_HELP_OUTPUT_POSIX
#undef ROMTIDY_HELP_CONSOLE_POSIX
#undef ROMTIDY_HELP_OUTPUT_WINDOWS
#undef ROMTIDY_HELP_CONSOLE_WINDOWS
// The help of the host the tool is built for, one of the two above: the
// console's host file (console_posix.cpp or console_windows.cpp) says which.
extern const char* const help_text;
inline constexpr char argc_format[] = "argc=%d\n";

// An address that already holds data: the first value stays.
inline constexpr char overlap_line_1[] =
    "Warning Address %04X Old Value=%02X New Value=%02X\n";
inline constexpr char overlap_line_2_utf8[] =
    "\t注意 アドレス %04X Old=%02X New=%02X\n";
inline constexpr japanese_text overlap_line_2 = {overlap_line_2_sjis,
                                                 overlap_line_2_utf8};
inline constexpr char overlap_line_3_utf8[] =
    "\t同じアドレスに違うデータを格納しています.\n";
inline constexpr japanese_text overlap_line_3 = {overlap_line_3_sjis,
                                                 overlap_line_3_utf8};

// A byte addressed past the last cell of the image: it is dropped.
inline constexpr char range_line_1[] =
    "Warning Address %04X Value=%02X Out of Range\n";
inline constexpr char range_line_2_utf8[] =
    "\t注意 アドレス %04X Value=%02X 範囲外です.\n";
inline constexpr japanese_text range_line_2 = {range_line_2_sjis,
                                               range_line_2_utf8};

// Shared by both warning blocks.
inline constexpr char ignored_line_utf8[] = "\t内容を無視します\n";
inline constexpr japanese_text ignored_line = {ignored_line_sjis,
                                               ignored_line_utf8};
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
// have to guess.  A message about a place in the input begins with the
// place, "FILE:LINE:COLUMN: " or "FILE:LINE: ", then its severity, as
// compilers write it, so that editors and build logs can jump there; its
// line and column count the file's own lines and bytes from 1, carriage
// returns and all, whatever the console's line numbers say.  A message
// about no place begins "romtidy: ", and a failure's with "romtidy: error: "
// before the file it names.  "error:" is for what fails the run,
// "warning:" for what the run went on without (refused, dropped or ignored
// input, an empty image, a surprising argument), "note:" only for what
// tells more of the line before it.
inline constexpr char usage_help[] =
    "usage: romtidy INPUT OUTPUT [-38400]\n"
    "       a third argument, whatever its text, patches with 0x13 instead of "
    "0x50\n"
    "       romtidy --help tells more\n";
// The third argument, when it is not -38400, as shown_argument shows it.
inline constexpr char why_third_argument[] =
    "romtidy: warning: the third argument \"%s\" makes the patch write 0x13 "
    "instead of 0x50; any third argument does\n";
// A character as the explanations show it: printable, or as a hex escape.
inline constexpr char quoted_char_format[] = "'%s'";
inline constexpr char quoted_byte_format[] = "'\\x%02X'";
// Input name, line, column, then the field and its character.
inline constexpr char why_not_hex[] =
    "%s:%s:%s: error: %s: %s is not a hex digit\n";
inline constexpr char data_byte_field[] = "data byte %d";
// Input name, line, column where the record ends, the field it ends in.
inline constexpr char why_field_cut[] =
    "%s:%s:%s: error: record ends in its %s%s\n";
inline constexpr char why_data_cut[] =
    "%s:%s:%s: error: record ends after %d of %d data bytes%s\n";
// A record text that ends early because the file does, placed at its last
// byte.
inline constexpr char note_file_end[] =
    " at the end of the file: was it cut short?";
// Input name, line, column of the checksum field, its value and the right
// one.
inline constexpr char why_checksum[] =
    "%s:%s:%s: error: checksum is 0x%02X, the record's bytes call "
    "for 0x%02X%s\n";
// Notes on why a record text ended early, appended to the three above.
inline constexpr char note_nul[] = "; a NUL at column %s ends the line";
inline constexpr char note_ctrl_z[] = "; a Ctrl-Z ends the input there";
inline constexpr char note_piece[] =
    "; the line is longer than any record can be (514 characters) and is "
    "read in pieces";
// Where reading stopped, when more text follows: a line, or the rest of a
// line past its first piece of 515 characters (which counts its line feed).
inline constexpr char why_not_record[] =
    "%s:%s:%s: warning: reading stopped at a line that is not a record; "
    "the rest of the input is ignored\n";
inline constexpr char why_rest_not_record[] =
    "%s:%s:%s: warning: reading stopped at the rest of a line longer "
    "than any record can be (514 characters), which is not a record; the "
    "rest of the input is ignored\n";
// The first record after an end record (the line of that end record):
// reading stops at an end record, as it does at a line that is not one,
// which two files joined end to end would otherwise lose in silence.
inline constexpr char why_after_end[] =
    "%s:%s:%s: warning: reading stopped at the end record on line %s; this "
    "record and the rest of the input are ignored\n";
// Input name, line, column of an S5 or S6 record's count, the count and
// the data records before it.
inline constexpr char why_count_differs[] =
    "%s:%s:%s: warning: the record count is %s, but %s came before it: "
    "records may be missing or extra, and the image holds those read\n";
inline constexpr char one_data_record[] = "1 data record";
inline constexpr char some_data_records[] = "%s data records";
// Every data record at 0x8000 and above: at the first of them, with the
// number of them.
inline constexpr char why_all_skipped[] =
    "%s:%s:%s: warning: the image is empty: all %s data records are at "
    "0x8000 and above, where records are skipped; link the code below "
    "0x8000, or move it there with an offset\n";
inline constexpr char why_one_skipped[] =
    "%s:%s:%s: warning: the image is empty: the one data record is at "
    "0x8000 or above, where records are skipped; link the code below "
    "0x8000, or move it there with an offset\n";
// Why no byte reached the image: with the place that says so, or without.
inline constexpr char why_empty[] =
    "romtidy: %s: warning: the image is empty: %s\n";
inline constexpr char why_empty_at[] =
    "%s:%s:%s: warning: the image is empty: %s\n";
inline constexpr char empty_input[] = "the input is empty";
inline constexpr char empty_bom[] =
    "the input begins with a UTF-8 byte-order mark, so its first line is not "
    "a record: save it as UTF-8 without a byte-order mark, or as ASCII";
inline constexpr char empty_lowercase[] =
    "the records are lowercase ('s'), and romtidy reads them only in "
    "uppercase: convert them, as tr a-z A-Z does";
inline constexpr char empty_intel_hex[] =
    "the input looks like Intel HEX, whose lines begin with ':'; romtidy "
    "reads Motorola S-records";
inline constexpr char empty_binary[] =
    "the input looks like a binary file, not S-record text; S-records are "
    "made from an ELF file with objcopy -O srec fw.elf fw.s19";
inline constexpr char empty_not_record[] =
    "reading stopped at a line that is not a record";
inline constexpr char empty_rest_not_record[] =
    "reading stopped at the rest of a line longer than any record can be "
    "(514 characters), which is not a record";
inline constexpr char empty_utf16[] =
    "the input is UTF-16 text (as PowerShell 5 writes with '>'), and "
    "romtidy reads ASCII: write it as ASCII, with Out-File -Encoding ascii "
    "or Set-Content -Encoding ascii";
inline constexpr char empty_dropped[] =
    "every data byte was addressed past 0x7FFE and dropped";
inline constexpr char empty_no_bytes[] = "the data records carry no bytes";
inline constexpr char empty_no_records[] = "the input holds no data records";
inline constexpr char empty_ended[] =
    "an end record (S7, S8 or S9) ended the data before any data record";
inline constexpr char empty_ctrl_z[] =
    "a Ctrl-Z ended the input before any data record";
// The summary of a run with warnings: where each run of refused bytes came
// from.  Input name, the refusing line, how many bytes at which addresses,
// and the line that had stored them first.
inline constexpr char why_refused[] =
    "%s:%s: warning: %s at %s ignored: line %s already stored %s\n";
inline constexpr char stored_by_late[] = "4294967295 or a later one";
inline constexpr char kept_value[] = "it; its value is kept";
inline constexpr char kept_values[] = "them; its values are kept";
inline constexpr char why_dropped[] =
    "%s:%s: warning: %s at %s dropped: past the image, which ends at "
    "0x7FFE\n";
inline constexpr char why_more_ranges[] =
    "romtidy: %s: note: and %s more ranges (%s)\n";
inline constexpr char why_more_range[] =
    "romtidy: %s: note: and 1 more range (%s)\n";
inline constexpr char one_byte[] = "1 byte";
inline constexpr char some_bytes[] = "%s bytes";
inline constexpr char one_address[] = "0x%04X";
inline constexpr char address_range[] = "0x%04X-0x%04X";
// File name, what failed (open, read, create, write), the system's reason.
// Severity first, then the file, as compilers write a failure that has no
// line ("cc1: fatal error: x.c: No such file or directory"): the line is no
// place to jump to, and a matcher that takes FILE:LINE: passes it by.
inline constexpr char why_file[] = "romtidy: error: %s: can't %s: %s\n";
// The same for a file that could not be created because a directory on the
// way to it is missing (ENOENT): that directory, named last.
inline constexpr char why_no_directory[] =
    "romtidy: error: %s: can't %s: %s; the directory %s does not exist\n";
// An output of a failed run that could not be put back as it was: written
// in place, swapped with its temporary (named second), or replaced outright.
inline constexpr char why_not_undone[] =
    "romtidy: error: %s: can't put back as it was; it may be part-written\n";
inline constexpr char why_old_kept[] =
    "romtidy: error: %s: can't put back as it was; the old file is %s beside "
    "it\n";
inline constexpr char why_left_new[] =
    "romtidy: error: %s: already replaced, and can't be put back\n";
// A run that succeeded, but could not remove the old file swapped out to
// the temporary's name (named second), with the system's reason.
inline constexpr char why_old_left[] =
    "romtidy: %s: warning: can't remove the old file %s beside it: %s\n";
// A temporary of the run that could not be removed (named second), with
// the system's reason: it holds none of the old file, and nothing else
// names it.
inline constexpr char why_temp_left[] =
    "romtidy: %s: warning: can't remove the temporary %s beside it: %s\n";
inline constexpr char why_console[] =
    "romtidy: error: standard output: can't write: %s\n";
// On Windows, where the wide command line did not fit the room kept for it
// as UTF-8.
inline constexpr char why_command_line[] =
    "romtidy: error: the command line is too long\n";

// Every text above that is used as a format, for the formatter's tests;
// each call site's own check keeps a format to the conversions and to this
// list.
inline constexpr const char* message_formats[] = {
    text_format,         two_texts_format,
    banner_format,       version_format,
    argc_format,         overlap_line_1,
    overlap_line_2_sjis, overlap_line_2_utf8,
    range_line_1,        range_line_2_sjis,
    range_line_2_utf8,   where_line,
    patch_format,        cant_open_format,
    cant_read_format,    checksum_format,
    cant_create_format,  cant_write_format,
    usage_help,          quoted_char_format,
    quoted_byte_format,  why_not_hex,
    data_byte_field,     why_field_cut,
    why_data_cut,        note_nul,
    why_checksum,        why_not_record,
    why_rest_not_record, why_count_differs,
    why_all_skipped,     why_one_skipped,
    why_empty,           why_empty_at,
    why_third_argument,  why_refused,
    why_dropped,         why_more_ranges,
    why_more_range,      some_bytes,
    some_data_records,   one_address,
    address_range,       why_file,
    why_console,         why_not_undone,
    why_old_kept,        why_left_new,
    why_old_left,        why_after_end,
    why_no_directory,    why_temp_left,
};

#endif
