// The shell of romtidy.html, the page that runs the tool in a browser: the
// WebAssembly build's entry points for the page's worker (web/worker.js).
//
// It decides nothing about S-records.  It runs the tool's own run with the
// command line `romtidy INPUT OUTPUT [-38400]`, listens to the image's cell
// events to keep, for every cell, how often and by which lines it was
// refused and whether the patch changed it, and hands each output's bytes
// to the worker instead of writing a file.  The worker reads the image and
// these arrays through the accessors below once the run is over.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emscripten.h>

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

void count_refusal(unsigned address, std::size_t count, unsigned long long line,
                   bool dropped)
{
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

bool hand_outputs(const output_request (&requests)[output_slots])
{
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
}
