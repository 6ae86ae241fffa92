// make_corpus KIND SIZE FILE: writes a deterministic benchmark input.
//   full   a 32,767-byte random image as S1 records of 32 bytes (SIZE unused)
//   bulk   SIZE bytes of S1 records of 32 erased bytes, cycling 0x0000-0x7FDF
//   skip   SIZE bytes of records at 0x8000 and above, then a few ordinary ones
//   storm  SIZE bytes of records with non-erased data over the same addresses,
//          so that every repeated byte is refused with a warning
// The same arguments always give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

std::uint32_t random_state = 0x2545F491;

// xorshift32: small, fast and the same everywhere.
std::uint8_t next_random()
{
    random_state ^= random_state << 13;
    random_state ^= random_state >> 17;
    random_state ^= random_state << 5;
    return static_cast<std::uint8_t>(random_state >> 24);
}

void put_hex(std::string& line, unsigned value)
{
    const char* digits = "0123456789ABCDEF";
    line += digits[(value >> 4) & 0xF];
    line += digits[value & 0xF];
}

std::string record(unsigned address, const std::uint8_t* data, unsigned n)
{
    std::string line = "S1";
    unsigned count = n + 3;
    unsigned sum = count + (address >> 8) + (address & 0xFF);
    put_hex(line, count);
    put_hex(line, address >> 8);
    put_hex(line, address & 0xFF);
    for (unsigned i = 0; i < n; ++i) {
        put_hex(line, data[i]);
        sum += data[i];
    }
    put_hex(line, 0xFF - (sum & 0xFF));
    return line + "\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        (void)std::fprintf(
            stderr, "usage: make_corpus full|bulk|skip|storm SIZE FILE\n");
        return 2;
    }
    std::string kind = argv[1];
    std::size_t size = std::strtoull(argv[2], nullptr, 0);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr)
        return 1;
    std::uint8_t data[32];
    std::size_t written = 0;
    bool ok = true;
    auto emit = [&](const std::string& line) {
        written += line.size();
        ok = std::fwrite(line.data(), 1, line.size(), out) == line.size() && ok;
    };
    emit("S00600004844521B\n");
    if (kind == "full") {
        for (unsigned address = 0; address < 0x7FFF; address += 32) {
            unsigned n = 0x7FFF - address < 32 ? 0x7FFF - address : 32;
            for (unsigned i = 0; i < n; ++i)
                data[i] = next_random();
            emit(record(address, data, n));
        }
    } else if (kind == "bulk" || kind == "skip" || kind == "storm") {
        unsigned base = kind == "skip" ? 0x8000 : 0x0000;
        unsigned span = kind == "skip" ? 0x8000 : 0x7FE0;
        unsigned offset = 0;
        while (ok && written < size) {
            for (unsigned i = 0; i < 32; ++i)
                data[i] = kind == "storm" ? next_random() & 0x7F : 0xFF;
            emit(record(base + offset, data, 32));
            offset = (offset + 32) % span;
        }
        if (kind == "skip")
            for (unsigned address = 0; address < 0x100; address += 32) {
                for (unsigned i = 0; i < 32; ++i)
                    data[i] = next_random();
                emit(record(address, data, 32));
            }
    } else {
        (void)std::fprintf(stderr, "make_corpus: unknown kind %s\n", argv[1]);
        return 2;
    }
    emit("S9030000FC\n");
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}
