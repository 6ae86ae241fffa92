// The summary of refused and dropped bytes.
//
// A storm of overlaps refuses millions of bytes, so they are noted as runs:
// bytes at consecutive addresses offered by one line and refused by cells
// that one line stored grow one range, and only the first summary_ranges
// ranges are kept whole; the rest are counted.
#include "refused_summary.hpp"

#include "console.hpp"
#include "digits.hpp"
#include "kernels.hpp"
#include "memory_image.hpp"
#include "messages.hpp"

namespace
{

// A run of bytes at consecutive addresses that one line offered and that
// were refused, by cells that one line had stored, or dropped past the image.
struct refused_range {
    unsigned first;
    unsigned last;
    unsigned long long line;
    unsigned long long stored_by; // 0 for bytes past the image
};

// The first ranges in the order they were refused, the one still growing,
// and the count of those past the first summary_ranges.
struct refused_summary {
    refused_range ranges[summary_ranges];
    std::size_t kept;
    refused_range open;
    bool any;
    unsigned long long more_ranges;
    unsigned long long more_bytes;
};
refused_summary summary;

const char* byte_count(char (&out)[counted_text_room], unsigned long long bytes)
{
    return counted_text<some_bytes>(out, bytes, one_byte);
}

void close_range()
{
    if (!summary.any)
        return;
    if (summary.kept < summary_ranges) {
        summary.ranges[summary.kept++] = summary.open;
        return;
    }
    ++summary.more_ranges;
    summary.more_bytes += summary.open.last - summary.open.first + 1;
}

// A run of `count` bytes from `first` offered by `line`, refused by cells
// that line `by` stored (0 for bytes past the image).
__attribute__((noinline)) void start_range(unsigned long long line,
                                           unsigned first, std::size_t count,
                                           unsigned long long by)
{
    close_range();
    summary.open = {first, static_cast<unsigned>(first + count - 1), line, by};
    summary.any = true;
}

void add_run(unsigned long long line, unsigned first, std::size_t count,
             unsigned long long by)
{
    refused_range& open = summary.open;
    if (open.last + 1 == first && open.stored_by == by && open.line == line &&
        summary.any)
        open.last = static_cast<unsigned>(first + count - 1);
    else
        start_range(line, first, count, by);
}

} // namespace

// Each run of one storing line is taken at once.
void note_refused(unsigned long long line, unsigned address,
                  const std::uint16_t* stored_by, const std::uint32_t* line_of,
                  std::size_t count)
{
    if (stored_by == nullptr) {
        add_run(line, address, count, 0);
        return;
    }
    for (std::size_t i = 0; i < count;) {
        std::size_t run = leading_same(stored_by + i, count - i);
        add_run(line, static_cast<unsigned>(address + i), run,
                line_of[stored_by[i]]);
        i += run;
    }
}

bool any_byte_refused()
{
    return summary.any || summary.kept > 0;
}

void print_refused_summary(const char* input_name)
{
    close_range();
    summary.any = false;
    for (std::size_t i = 0; i < summary.kept; ++i) {
        const refused_range& r = summary.ranges[i];
        char line[decimal_text_room];
        char bytes[counted_text_room];
        char addresses[16];
        char by[decimal_text_room];
        if (r.first == r.last)
            (void)format_string<one_address>(addresses, sizeof addresses,
                                             r.first);
        else
            (void)format_string<address_range>(addresses, sizeof addresses,
                                               r.first, r.last);
        if (r.stored_by == 0)
            error_print<why_dropped>(input_name, decimal_text(line, r.line),
                                     byte_count(bytes, r.last - r.first + 1),
                                     addresses);
        else
            error_print<why_refused>(
                input_name, decimal_text(line, r.line),
                byte_count(bytes, r.last - r.first + 1), addresses,
                r.stored_by == stored_line_limit
                    ? stored_by_late
                    : decimal_text(by, r.stored_by),
                r.first == r.last ? kept_value : kept_values);
    }
    if (summary.more_ranges > 0) {
        char ranges[decimal_text_room];
        char bytes[counted_text_room];
        if (summary.more_ranges == 1)
            error_print<why_more_range>(input_name,
                                        byte_count(bytes, summary.more_bytes));
        else
            error_print<why_more_ranges>(
                input_name, decimal_text(ranges, summary.more_ranges),
                byte_count(bytes, summary.more_bytes));
    }
}

void reset_refused_summary()
{
    summary = refused_summary{};
}
