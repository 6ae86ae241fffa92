// The fast kernels and their plain twins.
//
// With SSE2 (every x86-64) lines are scanned and data fields decoded sixteen
// characters at a time; elsewhere, and with ROMTIDY_PORTABLE, lines are
// scanned eight characters at a time in an ordinary 64-bit word and data
// fields decoded a pair at a time through a table.  The plain twins take one
// character at a time and are the definition the tests hold the kernels to.
#include "kernels.hpp"

#include "digits.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__) && !defined(ROMTIDY_PORTABLE)
#define ROMTIDY_SSE2 1
#include <emmintrin.h>
#endif

namespace
{

#if defined(ROMTIDY_SSE2)
__m128i load_sixteen(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// 0xFF in each of the sixteen lanes that holds a control character (below
// 0x20), 0 in the others.
__m128i controls_in(__m128i chars)
{
    return _mm_cmpeq_epi8(_mm_min_epu8(chars, _mm_set1_epi8(0x1F)), chars);
}

// Sixteen hex characters as eight byte values, one to each 16-bit lane;
// *good gets 0xFF in each lane that holds a hex digit.
__m128i pair_values(const char* text, __m128i* good)
{
    __m128i chars = load_sixteen(text);
    // '0' to '9' already have the bit that makes 'A' to 'F' lowercase.
    __m128i lower = _mm_or_si128(chars, _mm_set1_epi8(0x20));
    // A range test as one signed comparison: the range is moved to the
    // bottom of the signed bytes.
    __m128i is_digit =
        _mm_cmplt_epi8(_mm_add_epi8(chars, _mm_set1_epi8(0x80 - '0')),
                       _mm_set1_epi8(-128 + 10));
    __m128i is_letter =
        _mm_cmplt_epi8(_mm_add_epi8(lower, _mm_set1_epi8(0x80 - 'a')),
                       _mm_set1_epi8(-128 + 6));
    *good = _mm_or_si128(is_digit, is_letter);
    // 'a' is 0x27 past where '0' + 10 would put it.
    __m128i nibbles =
        _mm_sub_epi8(_mm_sub_epi8(lower, _mm_set1_epi8('0')),
                     _mm_and_si128(is_letter, _mm_set1_epi8('a' - '0' - 10)));
    // Each 16-bit lane holds a pair: the high nibble in its low byte.
    return _mm_or_si128(
        _mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4),
        _mm_srli_epi16(nibbles, 8));
}
#else
// Eight bytes as one word, and the constants that test all eight at once.
constexpr std::uint64_t ones = 0x0101010101010101;
constexpr std::uint64_t high_bits = 0x8080808080808080;

std::uint64_t word_at(const void* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}
#endif

} // namespace

std::size_t find_control(const char* p, std::size_t n)
{
    if (plain_build)
        return find_control_plain(p, n);
    std::size_t i = 0;
#if defined(ROMTIDY_SSE2)
    for (; i + 16 <= n; i += 16) {
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(controls_in(load_sixteen(p + i))));
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#else
    // A byte below 0x20 is one whose value minus 0x20 borrows into its top
    // bit while its own top bit is clear.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word = word_at(p + i);
        if (((word - 0x20 * ones) & ~word & high_bits) != 0)
            break;
    }
#endif
    while (i < n && static_cast<unsigned char>(p[i]) >= 0x20)
        ++i;
    return i;
}

bool free_of_controls(const char* p, std::size_t n)
{
    if (plain_build)
        return free_of_controls_plain(p, n);
#if defined(ROMTIDY_SSE2)
    // The least character, sixteen lanes at a time (sixty-four at a time
    // while that many are left), the last sixteen overlapping the ones
    // before, and one test at the end: none is a control character when
    // the least of them is not.
    if (n >= 16) {
        __m128i least = load_sixteen(p + n - 16);
        std::size_t i = 0;
        for (; i + 64 < n; i += 64)
            least = _mm_min_epu8(
                least, _mm_min_epu8(_mm_min_epu8(load_sixteen(p + i),
                                                 load_sixteen(p + i + 16)),
                                    _mm_min_epu8(load_sixteen(p + i + 32),
                                                 load_sixteen(p + i + 48))));
        for (; i + 16 < n; i += 16)
            least = _mm_min_epu8(least, load_sixteen(p + i));
        return _mm_movemask_epi8(controls_in(least)) == 0;
    }
#endif
    return find_control(p, n) == n;
}

bool free_of_controls_plain(const char* p, std::size_t n)
{
    return find_control_plain(p, n) == n;
}

std::size_t find_control_plain(const char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) < 0x20)
            return i;
    return n;
}

std::size_t decode_pairs(const char* text, std::size_t pairs, std::uint8_t* out,
                         unsigned* sum)
{
    if (plain_build)
        return decode_pairs_plain(text, pairs, out, sum);
    std::size_t i = 0;
#if defined(ROMTIDY_SSE2)
    // Sixteen pairs at a time, then eight; nothing is stored from a vector
    // that holds a bad pair, and the plain loop below finds which it is.
    // The sums of absolute differences against zero add up the bytes.
    const __m128i zero = _mm_setzero_si128();
    __m128i totals = zero;
    __m128i good_first;
    __m128i good_second;
    for (; i + 16 <= pairs; i += 16) {
        __m128i first = pair_values(text + 2 * i, &good_first);
        __m128i second = pair_values(text + 2 * i + 16, &good_second);
        if (_mm_movemask_epi8(_mm_and_si128(good_first, good_second)) != 0xFFFF)
            break;
        __m128i bytes = _mm_packus_epi16(first, second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
        totals = _mm_add_epi64(totals, _mm_sad_epu8(bytes, zero));
    }
    if (i + 8 <= pairs) {
        __m128i first = pair_values(text + 2 * i, &good_first);
        if (_mm_movemask_epi8(good_first) == 0xFFFF) {
            __m128i bytes = _mm_packus_epi16(first, zero);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
            totals = _mm_add_epi64(totals, _mm_sad_epu8(bytes, zero));
            i += 8;
        }
    }
    *sum += static_cast<unsigned>(_mm_cvtsi128_si32(totals)) +
            static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(totals, 8)));
#endif
    for (; i < pairs; ++i) {
        int high = hex_digit(text[2 * i]);
        int low = hex_digit(text[2 * i + 1]);
        if ((high | low) < 0)
            return i;
        auto value = static_cast<unsigned>(high * 16 + low);
        out[i] = static_cast<std::uint8_t>(value);
        *sum += value;
    }
    return pairs;
}

std::size_t decode_pairs_plain(const char* text, std::size_t pairs,
                               std::uint8_t* out, unsigned* sum)
{
    for (std::size_t i = 0; i < pairs; ++i) {
        int high = hex_digit_of(text[2 * i]);
        int low = hex_digit_of(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return i;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
        *sum += out[i];
    }
    return pairs;
}

unsigned encode_sixteen(const std::uint8_t* bytes, char* out)
{
    if (plain_build)
        return encode_sixteen_plain(bytes, out);
#if defined(ROMTIDY_SSE2)
    __m128i values = load_sixteen(bytes);
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    __m128i high = _mm_and_si128(_mm_srli_epi16(values, 4), low_nibble);
    __m128i low = _mm_and_si128(values, low_nibble);
    // A nibble's digit: '0' plus the nibble, and 7 more for A to F.
    auto digits = [](__m128i nibbles) {
        __m128i letters = _mm_and_si128(
            _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8(7));
        return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                     digits(_mm_unpackhi_epi8(high, low)));
    __m128i sums = _mm_sad_epu8(values, _mm_setzero_si128());
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums)) +
           static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
#else
    return encode_sixteen_plain(bytes, out);
#endif
}

unsigned encode_sixteen_plain(const std::uint8_t* bytes, char* out)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        put_hex_pair(out + 2 * i, bytes[i]);
        sum += bytes[i];
    }
    return sum;
}

namespace
{

// How many cells from the start hold 0xFF (`erased`), or anything else.
std::size_t leading_run(const std::uint8_t* cells, std::size_t n, bool erased)
{
    std::size_t i = 0;
#if defined(ROMTIDY_SSE2)
    // A lane's bit is set where the run ends.
    const unsigned ends = erased ? 0xFFFF : 0;
    for (; i + 16 <= n; i += 16) {
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                        load_sixteen(cells + i), _mm_set1_epi8(-1)))) ^
                    ends;
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#else
    // Eight at a time while a whole word belongs to the run.  A word holds
    // no 0xFF byte when its complement holds no zero byte.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word = word_at(cells + i);
        std::uint64_t flipped = ~word;
        bool whole =
            erased ? flipped == 0 : ((flipped - ones) & word & high_bits) == 0;
        if (!whole)
            break;
    }
#endif
    while (i < n && (cells[i] == 0xFF) == erased)
        ++i;
    return i;
}

std::size_t leading_run_plain(const std::uint8_t* cells, std::size_t n,
                              bool erased)
{
    for (std::size_t i = 0; i < n; ++i)
        if ((cells[i] == 0xFF) != erased)
            return i;
    return n;
}

} // namespace

std::size_t leading_erased(const std::uint8_t* cells, std::size_t n)
{
    if (plain_build)
        return leading_erased_plain(cells, n);
    return leading_run(cells, n, true);
}

std::size_t leading_occupied(const std::uint8_t* cells, std::size_t n)
{
    if (plain_build)
        return leading_occupied_plain(cells, n);
    return leading_run(cells, n, false);
}

std::size_t leading_erased_plain(const std::uint8_t* cells, std::size_t n)
{
    return leading_run_plain(cells, n, true);
}

std::size_t leading_occupied_plain(const std::uint8_t* cells, std::size_t n)
{
    return leading_run_plain(cells, n, false);
}

std::size_t leading_same(const std::uint16_t* lines, std::size_t n)
{
    if (plain_build)
        return leading_same_plain(lines, n);
    if (n == 0)
        return 0;
    std::size_t i = 1;
#if defined(ROMTIDY_SSE2)
    const __m128i first = _mm_set1_epi16(static_cast<short>(lines[0]));
    auto same = [&](std::size_t at) {
        return _mm_cmpeq_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines + at)),
            first);
    };
    auto all_sixteen = [&](std::size_t at) {
        return _mm_movemask_epi8(_mm_and_si128(same(at), same(at + 8))) ==
               0xFFFF;
    };
    // Sixteen at a time while they all match, and the last sixteen,
    // overlapping the ones before: the run of one record is usually the
    // whole of what was refused.
    bool all_so_far = true;
    for (; i + 16 <= n && all_so_far; i += 16)
        all_so_far = all_sixteen(i);
    if (all_so_far && n >= 16 && all_sixteen(n - 16))
        return n;
    if (!all_so_far)
        i -= 16;
    for (; i + 8 <= n; i += 8) {
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(same(i))) ^ 0xFFFF;
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
    }
#endif
    while (i < n && lines[i] == lines[0])
        ++i;
    return i;
}

std::size_t leading_same_plain(const std::uint16_t* lines, std::size_t n)
{
    for (std::size_t i = 1; i < n; ++i)
        if (lines[i] != lines[0])
            return i;
    return n;
}

void fill_lines(std::uint16_t* lines, std::size_t n, std::uint16_t line)
{
    if (plain_build) {
        fill_lines_plain(lines, n, line);
        return;
    }
    std::size_t i = 0;
#if defined(ROMTIDY_SSE2)
    // Sixteen at a time, the last eight overlapping the ones before: most
    // records are sixteen or thirty-two bytes long.
    const __m128i value = _mm_set1_epi16(static_cast<short>(line));
    auto put_eight = [&](std::size_t at) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lines + at), value);
    };
    if (n >= 8) {
        for (; i + 16 <= n; i += 16) {
            put_eight(i);
            put_eight(i + 8);
        }
        if (i + 8 <= n)
            put_eight(i);
        if (n % 8 != 0)
            put_eight(n - 8);
        return;
    }
#endif
    for (; i < n; ++i)
        lines[i] = line;
}

void fill_lines_plain(std::uint16_t* lines, std::size_t n, std::uint16_t line)
{
    for (std::size_t i = 0; i < n; ++i)
        lines[i] = line;
}
