// The ROM image and the rules that change it.
//
// The erased value doubles as the "free" mark, so writing 0xFF leaves a cell
// free and a later record may still fill it.  A refused byte still widens the
// stored range; a byte past the image does not, which keeps every later
// reader of the image inside it.  A record that lands wholly on erased cells
// is copied in one piece.
//
// The summary of the warnings names the line that stored each refused cell.
// Until a cell is first refused, the lines are kept as a log of stored runs,
// a few bytes a record, rather than for every cell: the everyday file that
// never overlaps itself touches a page or two of it.  The first refusal, or
// a log that fills, writes the log out cell by cell, and every later run is
// kept by cell.  A cell keeps two bytes, the index of its line in a table
// of storing lines, which holds a line once for all the cells it stored.
#include "memory_image.hpp"

#include <cstring>

#include "kernels.hpp"

std::uint8_t image[image_size];
// The empty range, until erase_image sets it again for each run.
std::uint16_t low_address = image_size;
std::uint16_t high_address = 0;
cell_sink cell_events;
image_report image_events;

namespace
{

constexpr const std::uint8_t (&pattern)[4] = patch_pattern;
constexpr std::size_t pattern_size = sizeof pattern;
constexpr std::uint8_t pattern_old_value = pattern[patched_byte];

// A run of cells that one record stored.
struct stored_run {
    std::uint16_t first;
    std::uint16_t count;
    std::uint32_t line;
};
// Enough for an image filled by records of eight bytes.
constexpr std::size_t run_log_size = 4096;
// Index 0 is never given.  The log's runs take at most one index each, and
// any other index is taken by a run that turns a free cell into a stored
// one for good (runs that leave every cell erased take none), so the table
// never fills.
constexpr std::size_t line_table_size = 1 + run_log_size + image_size;
static_assert(line_table_size <= 0x10000, "a storing index is 16 bits");

// The lines of the stored cells: the runs in the order they were stored
// until lines_by_cell, then by cell.  A later run over cells left erased
// overrides an earlier one, as writing them by cell would.
struct storing_lines {
    stored_run log[run_log_size];
    std::size_t logged;
    bool lines_by_cell;
    // Each cell's index in line_of, once lines are kept by cell;
    // meaningful only where the cell is not erased.  A line past the last
    // that fits is kept as stored_line_limit.
    std::uint16_t stored_by[image_size];
    std::uint32_t line_of[line_table_size];
    std::size_t indices_used;
};
storing_lines lines;

void widen_range(std::size_t first, std::size_t last)
{
    if (high_address < last)
        high_address = static_cast<std::uint16_t>(last);
    if (first < low_address)
        low_address = static_cast<std::uint16_t>(first);
}

// The index of `line` in the table: the last one given when it is the
// same line (the runs of one record), else the next.
std::uint16_t index_of(std::uint32_t line)
{
    if (lines.indices_used > 1 && lines.line_of[lines.indices_used - 1] == line)
        return static_cast<std::uint16_t>(lines.indices_used - 1);
    // Never reached (see line_table_size); the summary would name the
    // last line kept rather than write past the table.
    if (lines.indices_used == line_table_size)
        return static_cast<std::uint16_t>(lines.indices_used - 1);
    lines.line_of[lines.indices_used] = line;
    return static_cast<std::uint16_t>(lines.indices_used++);
}

// From here on every line is kept by cell.
void write_lines_by_cell()
{
    if (lines.lines_by_cell)
        return;
    for (std::size_t i = 0; i < lines.logged; ++i) {
        const stored_run& r = lines.log[i];
        fill_lines(lines.stored_by + r.first, r.count, index_of(r.line));
    }
    lines.lines_by_cell = true;
}

// Past the log: the cells' line by cell.
__attribute__((noinline)) void
keep_line_by_cell(std::size_t address, std::size_t count, std::uint32_t line)
{
    write_lines_by_cell();
    // Cells left erased are still free and need no line.
    if (leading_erased(image + address, count) == count)
        return;
    fill_lines(lines.stored_by + address, count, index_of(line));
}

// `count` cells from `address`, already written, were stored by the record
// at `file_line`.
void keep_line(std::size_t address, std::size_t count,
               unsigned long long file_line)
{
    if (count == 0)
        return;
    if (!lines.lines_by_cell && lines.logged < run_log_size) {
        lines.log[lines.logged++] = {static_cast<std::uint16_t>(address),
                                     static_cast<std::uint16_t>(count),
                                     kept_line(file_line)};
        return;
    }
    keep_line_by_cell(address, count, kept_line(file_line));
}

// Free cells from `address` take `count` bytes of a record at `file_line`.
void take(std::size_t address, const std::uint8_t* values, std::size_t count,
          unsigned long long file_line)
{
    if (count == 0)
        return;
    std::memcpy(image + address, values, count);
    keep_line(address, count, file_line);
}

} // namespace

void erase_image()
{
    std::memset(image, erased_byte, sizeof image);
    low_address = image_size;
    high_address = 0;
    lines.logged = 0;
    lines.lines_by_cell = false;
    lines.indices_used = 1;
}

// The store rule.
void store_bytes(std::uint16_t address, const std::uint8_t* values,
                 std::size_t count, const record_source& source)
{
    // Every byte offered inside the image widens the range, taken or not.
    std::size_t room = address < image_size ? image_size - address : 0;
    std::size_t inside = count < room ? count : room;
    if (inside > 0)
        widen_range(address, address + inside - 1);
    // Each run of free cells takes its bytes; each run of occupied cells
    // keeps its bytes and is warned about in one go.  A record that lands
    // wholly on free cells is one run.
    // No pointer is formed for a record that starts past the last cell.
    std::uint8_t* cells = inside > 0 ? image + address : nullptr;
    std::size_t at = inside > 0 ? leading_erased(cells, inside) : 0;
    take(address, values, at, source.file_line);
    if (at == count)
        return;
    image_events.record(source);
    // Each refusal names the lines that stored its cells.
    write_lines_by_cell();
    while (at < inside) {
        std::size_t occupied = leading_occupied(cells + at, inside - at);
        image_events.refused(static_cast<unsigned>(address + at), cells + at,
                             values + at, occupied,
                             lines.stored_by + address + at, lines.line_of);
        if (cell_events.refused != nullptr)
            cell_events.refused(static_cast<unsigned>(address + at), occupied,
                                source.file_line, false);
        at += occupied;
        std::size_t free = leading_erased(cells + at, inside - at);
        take(address + at, values + at, free, source.file_line);
        at += free;
    }
    if (inside == count)
        return;
    image_events.dropped(static_cast<unsigned>(address + inside),
                         values + inside, count - inside);
    if (cell_events.refused != nullptr)
        cell_events.refused(static_cast<unsigned>(address + inside),
                            count - inside, source.file_line, true);
}

std::uint8_t* erased_run(std::uint16_t address, std::size_t count)
{
    if (plain_build)
        return nullptr;
    bool inside =
        count > 0 && address < image_size && count <= image_size - address;
    return inside && leading_erased(image + address, count) == count
               ? image + address
               : nullptr;
}

void keep_run(std::uint16_t address, std::size_t count,
              unsigned long long file_line, bool erased_values)
{
    if (count == 0)
        return;
    widen_range(address, address + count - 1);
    // A cell left erased is still free, and the line kept for it is never
    // read: the next record to fill it keeps its own.
    if (!erased_values)
        keep_line(address, count, file_line);
}

void give_back_run(std::uint16_t address, std::size_t count)
{
    std::memset(image + address, erased_byte, count);
}

unsigned long long storing_line(std::uint16_t address)
{
    write_lines_by_cell();
    return address < image_size ? lines.line_of[lines.stored_by[address]] : 0;
}

void patch_image(std::uint16_t low, std::uint16_t high,
                 std::uint8_t patch_value)
{
    // Window starts run from low to high - 3; computed upwards so that a
    // range of fewer than four bytes cannot wrap around.
    std::size_t end = high < image_size ? std::size_t{high} + 1 : image_size;
    for (std::size_t p = low; p + pattern_size <= end; ++p) {
        // The next window that starts with the pattern's first byte.
        if (!plain_build) {
            const void* first =
                std::memchr(image + p, pattern[0], end - pattern_size + 1 - p);
            if (first == nullptr)
                break;
            p = static_cast<std::size_t>(
                static_cast<const std::uint8_t*>(first) - image);
        }
        if (std::memcmp(image + p, pattern, pattern_size) != 0)
            continue;
        image_events.patched(static_cast<unsigned>(p + patched_byte),
                             pattern_old_value, patch_value);
        image[p + patched_byte] = patch_value;
        if (cell_events.patched != nullptr)
            cell_events.patched(static_cast<unsigned>(p + patched_byte));
    }
}
