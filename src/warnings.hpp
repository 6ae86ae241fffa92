// The warning blocks of the store rule: five lines for a byte refused by an
// occupied cell, four for a byte past the last cell.
#ifndef ROMTIDY_WARNINGS_HPP
#define ROMTIDY_WARNINGS_HPP

#include <cstddef>
#include <cstdint>

#include "memory_image.hpp"

// The record that the next warnings name.  Called before the first warning
// of each record.
void set_warned_record(const record_source& source);

// The blocks for `count` bytes offered at consecutive addresses from
// `address`, each refused by a cell that keeps kept[i], for the record last
// named: one block per byte, in order.
void warn_overlaps(unsigned address, const std::uint8_t* kept,
                   const std::uint8_t* offered, std::size_t count);
// One such block for a byte `new_value` refused at `address`, which keeps
// `old_value`, printed line by line through the formatter: the plain twin
// of warn_overlaps, and its fallback when a block is too long for the
// template.
void warn_overlap_plain(unsigned address, unsigned old_value,
                        unsigned new_value);

// The block for a byte `value` at `address`, past the image, dropped.
void warn_out_of_range(unsigned address, unsigned value);

// Forgets the template and the record named, for a new run, which may
// print in the other encoding.
void reset_warnings();

#endif
