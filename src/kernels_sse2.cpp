// The fast kernels with SSE2 (every x86-64, and WebAssembly's 128-bit SIMD
// through emscripten's SSE2 intrinsics): lines are scanned, cells tested
// and data fields decoded sixteen at a time.  The few items past the last
// whole vector are taken one at a time.
#include "kernels.hpp"

#include "digits.hpp"

#include <emmintrin.h>

namespace
{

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

// The sum of the sixteen bytes whose sums of absolute differences against
// zero `totals` holds, one in each half.
unsigned sum_of_halves(__m128i totals)
{
    return static_cast<unsigned>(_mm_cvtsi128_si32(totals)) +
           static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(totals, 8)));
}

// How many cells from the start hold 0xFF (`erased`), or anything else.
std::size_t leading_run(const std::uint8_t* cells, std::size_t n, bool erased)
{
    std::size_t i = 0;
    // A lane's bit is set where the run ends.
    const unsigned ends = erased ? 0xFFFF : 0;
    for (; i + 16 <= n; i += 16) {
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                        load_sixteen(cells + i), _mm_set1_epi8(-1)))) ^
                    ends;
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    while (i < n && (cells[i] == 0xFF) == erased)
        ++i;
    return i;
}

} // namespace

std::size_t find_control(const char* p, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(controls_in(load_sixteen(p + i))));
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    while (i < n && static_cast<unsigned char>(p[i]) >= 0x20)
        ++i;
    return i;
}

bool free_of_controls(const char* p, std::size_t n)
{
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
    return find_control(p, n) == n;
}

std::size_t decode_pairs(const char* text, std::size_t pairs, std::uint8_t* out,
                         unsigned* sum)
{
    // Sixteen pairs at a time, then eight; nothing is stored from a vector
    // that holds a bad pair, and the loop below, a pair at a time, finds
    // which it is.  The sums of absolute differences against zero add up
    // the bytes.
    std::size_t i = 0;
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
    *sum += sum_of_halves(totals);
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

unsigned encode_sixteen(const std::uint8_t* bytes, char* out)
{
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
    return sum_of_halves(_mm_sad_epu8(values, _mm_setzero_si128()));
}

std::size_t leading_erased(const std::uint8_t* cells, std::size_t n)
{
    return leading_run(cells, n, true);
}

std::size_t leading_occupied(const std::uint8_t* cells, std::size_t n)
{
    return leading_run(cells, n, false);
}

std::size_t leading_same(const std::uint16_t* lines, std::size_t n)
{
    if (n == 0)
        return 0;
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
    std::size_t i = 1;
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
    while (i < n && lines[i] == lines[0])
        ++i;
    return i;
}

void fill_lines(std::uint16_t* lines, std::size_t n, std::uint16_t line)
{
    // Sixteen at a time, the last eight overlapping the ones before: most
    // records are sixteen or thirty-two bytes long.
    std::size_t i = 0;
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
    for (; i < n; ++i)
        lines[i] = line;
}
