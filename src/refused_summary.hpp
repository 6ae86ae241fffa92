// The summary of refused and dropped bytes on standard error: what a run of
// many warning blocks comes to, in a few lines.
#ifndef ROMTIDY_REFUSED_SUMMARY_HPP
#define ROMTIDY_REFUSED_SUMMARY_HPP

#include <cstddef>
#include <cstdint>

// Ranges of consecutive addresses refused by one line and stored by one
// line: at most summary_ranges of them, then how many more.
constexpr std::size_t summary_ranges = 20;

// `count` bytes from `address`, offered by file line `line` and refused by
// cells that file lines line_of[stored_by[i]] had stored, or dropped past
// the image when stored_by is nullptr.
void note_refused(unsigned long long line, unsigned address,
                  const std::uint16_t* stored_by, const std::uint32_t* line_of,
                  std::size_t count);

// Whether any byte has been refused or dropped.
bool any_byte_refused();

// The summary of every byte noted so far; nothing when there is none.
void print_refused_summary(const char* input_name);

// Forgets every byte noted, for a new run.
void reset_refused_summary();

#endif
