// Fuzz target: one whole run of the tool on arbitrary input bytes, in both
// patch modes, checking what must hold for every input.  Built with
// libFuzzer for coverage-guided runs, and with replay_main.cpp to replay a
// corpus as a plain test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "memory_image.hpp"
#include "run.hpp"
#include "srec_in.hpp"

namespace
{

constexpr char header[] = "S00E000061202020202020206D6F7460\n";
constexpr char trailer[] = "S9030000FC\n";
constexpr std::uint8_t pattern[] = {0xF8, 0x33, 0x38, 0xB9};

[[noreturn]] void broken(const char* what)
{
    (void)std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void check(bool holds, const char* what)
{
    if (!holds)
        broken(what);
}

// Runs in a scratch directory of its own, with the console discarded.
void prepare()
{
    static bool ready = false;
    if (ready)
        return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern_path =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/romtidy-fuzz-XXXXXX";
    std::vector<char> dir(pattern_path.begin(), pattern_path.end());
    dir.push_back('\0');
    check(mkdtemp(dir.data()) != nullptr && chdir(dir.data()) == 0,
          "scratch directory");
    check(std::freopen("/dev/null", "w", stdout) != nullptr, "console");
    ready = true;
}

bool read_whole(const char* name, std::string* content)
{
    std::FILE* f = std::fopen(name, "rb");
    if (f == nullptr)
        return false;
    char chunk[65536];
    std::size_t n;
    content->clear();
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        content->append(chunk, n);
    (void)std::fclose(f);
    return true;
}

int hex_at(const std::string& text, std::size_t pos)
{
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1; // lowercase is not allowed in the output
    };
    int high = digit(text[pos]);
    int low = digit(text[pos + 1]);
    check(high >= 0 && low >= 0, "uppercase hex in output");
    return high * 16 + low;
}

void check_srecords(const std::string& text, unsigned low, unsigned high,
                    bool empty)
{
    const std::size_t head = sizeof header - 1;
    const std::size_t tail = sizeof trailer - 1;
    check(text.size() >= head + tail, "output holds header and trailer");
    check(text.compare(0, head, header) == 0, "fixed header");
    check(text.compare(text.size() - tail, tail, trailer) == 0,
          "fixed trailer");
    unsigned first = low & 0xFFF0;
    unsigned last = (high + 16) & 0xFFF0;
    std::size_t rows = empty ? 0 : (last - first) / 16 + 1;
    constexpr std::size_t row_chars = 2 + 2 + 4 + 32 + 2 + 1;
    check(text.size() == head + rows * row_chars + tail, "row count");
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t at = head + r * row_chars;
        unsigned row = first + static_cast<unsigned>(r * 16);
        check(text.compare(at, 2, "S1") == 0, "row type");
        check(text[at + row_chars - 1] == '\n', "row line end");
        unsigned sum = 0;
        for (std::size_t i = 0; i < 20; ++i)
            sum += static_cast<unsigned>(hex_at(text, at + 2 + 2 * i));
        check((sum & 0xFF) == 0xFF, "row checksum");
        check(hex_at(text, at + 2) == 0x13, "row count field");
        check(static_cast<unsigned>(hex_at(text, at + 4) * 256 +
                                    hex_at(text, at + 6)) == row,
              "row address");
        for (std::size_t i = 0; i < 16; ++i) {
            std::size_t address = row + i;
            unsigned expected = address < image_size ? image[address] : 0xFF;
            check(static_cast<unsigned>(hex_at(text, at + 8 + 2 * i)) ==
                      expected,
                  "row bytes match the image");
        }
    }
}

void run_once(bool third_arg)
{
    (void)std::remove("o.srec");
    (void)std::remove("out.bin");
    char prog[] = "romtidy";
    char in[] = "in.srec";
    char out[] = "o.srec";
    char extra[] = "-38400";
    char* argv[] = {prog, in, out, extra, nullptr};
    int status = run_romtidy(third_arg ? 4 : 3, argv);
    check(status == 0 || status == 1, "exit status is 0 or 1");
    std::string srec;
    std::string bin;
    bool have_srec = read_whole("o.srec", &srec);
    bool have_bin = read_whole("out.bin", &bin);
    if (status == 1) {
        check(!have_srec && !have_bin, "a failed run writes nothing");
        return;
    }
    check(have_srec && have_bin, "a completed run writes both files");
    unsigned low = low_address;
    unsigned high = high_address;
    bool empty = low == 0x7FFF && high == 0;
    check(empty || (low <= high && high <= 0x7FFE), "stored range");

    std::vector<std::uint8_t> saved(image, image + image_size);
    if (!empty)
        for (unsigned p = low; p + 3 <= high; ++p)
            check(std::memcmp(image + p, pattern, 4) != 0,
                  "no pattern left in range");
    check_srecords(srec, low, high, empty);
    check(bin.size() == (empty ? 0 : high + 1), "binary length");
    check(std::memcmp(bin.data(), image, bin.size()) == 0,
          "binary matches the image");

    // The tool's own reader must rebuild the stored range from its output.
    erase_image();
    check(read_records("o.srec"), "output reads back");
    if (!empty)
        check(std::memcmp(image + low, saved.data() + low, high - low + 1) == 0,
              "output reads back to the same bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size)
{
    prepare();
    std::FILE* f = std::fopen("in.srec", "wb");
    check(f != nullptr, "input written");
    check(size == 0 || std::fwrite(data, 1, size, f) == size, "input written");
    check(std::fclose(f) == 0, "input written");
    run_once(false);
    run_once(true);
    return 0;
}
