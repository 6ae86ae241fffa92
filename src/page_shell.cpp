// The shell of romtidy.html, the page that runs the tool in a browser: the
// WebAssembly build's entry points for the page's worker (web/worker.js).
//
// It decides nothing about S-records.  It runs the tool's own run with the
// command line `romtidy INPUT OUTPUT [-38400]`, listens to the image's cell
// events to keep, for every cell, how often and by which lines it was
// refused and whether the patch changed it, and the file line of each of
// the first warning blocks (the console's own line numbers wrap), and hands
// each output's bytes to the worker instead of writing a file.  An output's
// name is looked up first as the system would look it up in the directory
// the page stands for, one that holds the input alone, so that a name the
// command line is refused (a directory, a missing one, a name too long) is
// refused here with the command line's message.  The worker reads the
// image and these arrays through the accessors below once the run is over,
// and the tool's constants that the page names through page_rules.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emscripten.h>

#include "file_calls.hpp"
#include "image_out.hpp"
#include "memory_image.hpp"
#include "output_files.hpp"
#include "run.hpp"

namespace
{

// What the page shows of each cell.
struct cell_facts {
    std::uint32_t refused[image_size];
    std::uint32_t first_refusing[image_size];
    std::uint32_t last_refusing[image_size];
    std::uint32_t stored_line[image_size];
    std::uint8_t patched[image_size];
};
cell_facts facts;
// Bytes addressed past the last cell.
double dropped_bytes;
// The file line of each warning block of the console, in order, as many as
// the page links.
constexpr std::size_t block_lines_kept = 2000;
double block_lines[block_lines_kept];
std::size_t block_lines_count;

void note_blocks(std::size_t count, unsigned long long line)
{
    for (std::size_t i = 0; i < count && block_lines_count < block_lines_kept;
         ++i)
        block_lines[block_lines_count++] = static_cast<double>(line);
}

void count_refusal(unsigned address, std::size_t count, unsigned long long line,
                   bool dropped)
{
    note_blocks(count, line);
    if (dropped) {
        dropped_bytes += static_cast<double>(count);
        return;
    }
    for (std::size_t i = 0; i < count && address + i < image_size; ++i) {
        std::size_t cell = address + i;
        if (facts.refused[cell] == 0)
            facts.first_refusing[cell] = kept_line(line);
        facts.last_refusing[cell] = kept_line(line);
        if (facts.refused[cell] != UINT32_MAX)
            ++facts.refused[cell];
    }
}

void note_patched(unsigned address)
{
    if (address < image_size)
        facts.patched[address] = 1;
}

} // namespace

// The worker's side of an output: its length first, then its bytes a
// piece at a time, in order.
EM_JS(void, page_output_begins, (int slot, const char* name, double size),
      { page_outputs.begin(slot, UTF8ToString(name), size); });
EM_JS(void, page_output_piece, (const char* bytes, double length),
      { page_outputs.piece(bytes, length); });

namespace
{

bool hand_piece(const char* bytes, std::size_t length)
{
    page_output_piece(bytes, static_cast<double>(length));
    return true;
}

// Where a walk through an output's name stands: in the page's directory,
// in another directory (one outside it, reached through "..", or "/"),
// at the input, or at a name that is not there.
enum class name_place { here, elsewhere, input, missing };

// The longest name of one directory entry.
constexpr std::size_t entry_room = 255;

// The system's reason for refusing to create `name` in a directory that
// holds the file `input` alone, as the command line's look-up meets it,
// component by component; 0 where a new or the existing file may be made.
int name_refusal(const char* name, const char* input)
{
    if (std::strlen(name) >= path_room)
        return ENAMETOOLONG;
    name_place at = name[0] == '/' ? name_place::elsewhere : name_place::here;
    const char* part = name;
    for (;;) {
        while (*part == '/')
            ++part;
        const char* end = std::strchr(part, '/');
        std::size_t length = end != nullptr
                                 ? static_cast<std::size_t>(end - part)
                                 : std::strlen(part);
        if (length == 0) // a name that ends in a slash names a directory
            return at == name_place::missing ? ENOENT
                   : at == name_place::input ? ENOTDIR
                                             : EISDIR;
        if (at == name_place::missing)
            return ENOENT;
        if (at == name_place::input)
            return ENOTDIR;
        if (length > entry_room)
            return ENAMETOOLONG;
        bool dot = length == 1 && part[0] == '.';
        bool dots = length == 2 && part[0] == '.' && part[1] == '.';
        if (dots)
            at = name_place::elsewhere;
        else if (!dot)
            at = at == name_place::here && std::strlen(input) == length &&
                         std::memcmp(part, input, length) == 0
                     ? name_place::input
                     : name_place::missing;
        if (end == nullptr)
            return dot || dots ? EISDIR : 0;
        part = end;
    }
}

char* input_name;

bool hand_outputs(const output_request (&requests)[output_slots])
{
    for (const output_request& request : requests) {
        int error = name_refusal(request.name, input_name);
        if (error != 0)
            return refuse_output(request.name, error);
    }
    for (int slot = 0; slot < output_slots; ++slot) {
        const output_request& request = requests[slot];
        page_output_begins(
            slot, request.name,
            static_cast<double>(request.form.size(low_address, high_address)));
        if (!request.form.write(hand_piece, low_address, high_address))
            return false;
    }
    return true;
}

char program_name[] = "romtidy";
char third_argument[] = "-38400";

} // namespace

extern "C" {

// One run of `romtidy INPUT OUTPUT`, with -38400 when `alternate` is set,
// in the current directory; its exit status.
EMSCRIPTEN_KEEPALIVE int page_run(char* input, char* output, int alternate)
{
    std::memset(&facts, 0, sizeof facts);
    dropped_bytes = 0;
    block_lines_count = 0;
    input_name = input;
    cell_events = {count_refusal, note_patched};
    char* argv[] = {program_name, input, output, third_argument, nullptr};
    int status = run_with_outputs(alternate != 0 ? 4 : 3, argv, hand_outputs);
    cell_events = {nullptr, nullptr};
    for (std::size_t cell = 0; cell < image_size; ++cell)
        if (image[cell] != erased_byte)
            facts.stored_line[cell] = static_cast<std::uint32_t>(
                storing_line(static_cast<std::uint16_t>(cell)));
    return status;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* page_image()
{
    return image;
}
EMSCRIPTEN_KEEPALIVE unsigned page_image_size()
{
    return image_size;
}
EMSCRIPTEN_KEEPALIVE unsigned page_low_address()
{
    return low_address;
}
EMSCRIPTEN_KEEPALIVE unsigned page_high_address()
{
    return high_address;
}
EMSCRIPTEN_KEEPALIVE const std::uint32_t* page_refused()
{
    return facts.refused;
}
EMSCRIPTEN_KEEPALIVE const std::uint32_t* page_first_refusing()
{
    return facts.first_refusing;
}
EMSCRIPTEN_KEEPALIVE const std::uint32_t* page_last_refusing()
{
    return facts.last_refusing;
}
EMSCRIPTEN_KEEPALIVE const std::uint32_t* page_stored_lines()
{
    return facts.stored_line;
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* page_patched()
{
    return facts.patched;
}
EMSCRIPTEN_KEEPALIVE double page_dropped()
{
    return dropped_bytes;
}
EMSCRIPTEN_KEEPALIVE const double* page_block_lines()
{
    return block_lines;
}
EMSCRIPTEN_KEEPALIVE unsigned page_block_lines_count()
{
    return static_cast<unsigned>(block_lines_count);
}

// The tool's constants that the page names in its texts, in this order:
// the last cell, the erased value, the patch's two values, the index of
// the byte it changes and the pattern's bytes.
EMSCRIPTEN_KEEPALIVE const unsigned* page_rules()
{
    static const unsigned rules[] = {
        image_size - 1,        erased_byte,      patch_value_default,
        patch_value_alternate, patched_byte,     patch_pattern[0],
        patch_pattern[1],      patch_pattern[2], patch_pattern[3]};
    return rules;
}
}
