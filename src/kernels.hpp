// The inner loops of the reader, the store rule and the S-record writer,
// each as a fast kernel and as the plain loop that says what it does.  The
// plain twins (kernels_plain.cpp) are always compiled; the build chooses
// one file for the fast kernels: kernels_sse2.cpp where the compiler has
// SSE2, kernels_words.cpp elsewhere and with ROMTIDY_PORTABLE, and
// kernels_as_plain.cpp with ROMTIDY_PLAIN, which turns every fast path of
// the tool off: the kernels are their plain twins, and the reader, the
// store rule, the patch and the warnings take their careful paths, so that
// the whole suite can hold the tool's plain form to the same results.  The
// tests hold each fast kernel to its twin.
#ifndef ROMTIDY_KERNELS_HPP
#define ROMTIDY_KERNELS_HPP

#include <cstddef>
#include <cstdint>

#if defined(ROMTIDY_PLAIN)
constexpr bool plain_build = true;
#else
constexpr bool plain_build = false;
#endif

// Position of the first control character (below 0x20) in p[0..n), or n.
std::size_t find_control(const char* p, std::size_t n);
std::size_t find_control_plain(const char* p, std::size_t n);

// Whether p[0..n) holds no control character (below 0x20).
bool free_of_controls(const char* p, std::size_t n);
bool free_of_controls_plain(const char* p, std::size_t n);

// Decodes up to `pairs` pairs of hex digits of either case from `text`
// into `out`, adding each byte to *sum; returns how many were decoded
// before the first pair that is not two hex digits.  Nothing is stored for
// that pair or after it, and text[2 * pairs] and beyond are never read.
std::size_t decode_pairs(const char* text, std::size_t pairs, std::uint8_t* out,
                         unsigned* sum);
std::size_t decode_pairs_plain(const char* text, std::size_t pairs,
                               std::uint8_t* out, unsigned* sum);

// Sixteen bytes as 32 uppercase hex digits at `out`; returns their sum.
unsigned encode_sixteen(const std::uint8_t* bytes, char* out);
unsigned encode_sixteen_plain(const std::uint8_t* bytes, char* out);

// How many cells from the start of cells[0..n) are erased (hold 0xFF),
// and how many are occupied (hold anything else).
std::size_t leading_erased(const std::uint8_t* cells, std::size_t n);
std::size_t leading_erased_plain(const std::uint8_t* cells, std::size_t n);
std::size_t leading_occupied(const std::uint8_t* cells, std::size_t n);
std::size_t leading_occupied_plain(const std::uint8_t* cells, std::size_t n);

// How many of lines[0..n) from the start equal lines[0]: the run of cells
// stored by one line, each cell holding the index of its line in a table,
// for the warnings' summary.
std::size_t leading_same(const std::uint16_t* lines, std::size_t n);
std::size_t leading_same_plain(const std::uint16_t* lines, std::size_t n);

// lines[0..n) set to `line`: the index of the line kept for each cell a
// record stored.
void fill_lines(std::uint16_t* lines, std::size_t n, std::uint16_t line);
void fill_lines_plain(std::uint16_t* lines, std::size_t n, std::uint16_t line);

#endif
