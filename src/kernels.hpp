// The reader's and the store rule's inner loops, each as a fast kernel and
// as the plain loop that says what it does.  Both are always compiled; the
// tool runs the fast one, and the tests hold the two to the same results.
// ROMTIDY_PORTABLE builds the fast kernels without SSE2, from the
// eight-bytes-at-a-time code that other processors get.
#ifndef ROMTIDY_KERNELS_HPP
#define ROMTIDY_KERNELS_HPP

#include <cstddef>
#include <cstdint>

// AVX2 kernels, picked at run time, on x86-64 builds other than Windows and
// the portable one.
#if defined(__x86_64__) && defined(__SSE2__) && !defined(_WIN32) &&            \
    !defined(ROMTIDY_PORTABLE)
#define ROMTIDY_WIDE_KERNELS 1
#endif

// Value 0 to 15 of a hex digit of either case, or -1 for any other char.
int hex_value(char c);

// Position of the first control character (below 0x20) in p[0..n), or n.
std::size_t find_control(const char* p, std::size_t n);
std::size_t find_control_plain(const char* p, std::size_t n);

// Decodes up to `pairs` pairs of hex digits of either case from `text`
// into `out`, adding each byte to *sum; returns how many were decoded
// before the first pair that is not two hex digits.  Nothing is stored for
// that pair or after it, and text[2 * pairs] and beyond are never read.
std::size_t decode_pairs(const char* text, std::size_t pairs, std::uint8_t* out,
                         unsigned* sum);
std::size_t decode_pairs_plain(const char* text, std::size_t pairs,
                               std::uint8_t* out, unsigned* sum);
// decode_pairs runs one of these: sixteen or eight characters at a time,
// and on processors that have AVX2, 32 at a time.
std::size_t decode_pairs_narrow(const char* text, std::size_t pairs,
                                std::uint8_t* out, unsigned* sum);
#if defined(ROMTIDY_WIDE_KERNELS)
bool cpu_has_wide_kernels();
// Only where cpu_has_wide_kernels() is true.
std::size_t decode_pairs_wide(const char* text, std::size_t pairs,
                              std::uint8_t* out, unsigned* sum);
#endif

// Whether all of cells[0..n) hold 0xFF.
bool all_erased(const std::uint8_t* cells, std::size_t n);
bool all_erased_plain(const std::uint8_t* cells, std::size_t n);

#endif
