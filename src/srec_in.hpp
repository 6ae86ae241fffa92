// The S-record reader: DOS text conventions, record selection, hex decoding
// and checksum verification.
#ifndef ROMTIDY_SREC_IN_HPP
#define ROMTIDY_SREC_IN_HPP

#include <cstddef>
#include <cstdint>

// Longest piece of a line handled at once: the longest legal record (count
// 0xFF, 514 characters) and its line feed.  The rest of a longer line is
// read as the next line.
constexpr std::size_t line_capacity = 515;
// Data records from here up are for a wider address space and are skipped.
constexpr std::uint32_t skipped_address = 0x8000;

extern char line_buffer[line_capacity + 1];
// Counts every line read, skipped ones included; wraps as a 16-bit number.
extern std::int16_t line_number;

// Forgets the last file read, for a new run.
void reset_reader();

// Reads the named S-record file into the image, explaining on standard
// error what it finds on the way.  Returns false when the file can't be
// opened (said already), after a fatal input error (its message printed and
// its reason explained) and after a read error; the file is closed either
// way.
bool read_records(const char* input_name);

// What is said of the read as a whole, after the summary of refused bytes:
// the read error that cut it short, or the empty image's reason, of which
// `any_refused` (a byte was refused or dropped) is one.  Nothing after a
// fatal input error or a file that could not be opened.
void explain_read_end(const char* input_name, bool any_refused);

#endif
