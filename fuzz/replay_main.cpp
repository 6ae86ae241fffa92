// Replays files (or every file in directories) through the fuzz target, so
// the corpus and the regression inputs run as an ordinary test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Turns each path on the command line into calls of the fuzz target, one for each file that opens,
// descending into directories on the way. The target aborts the process at the first difference,
// so main reaches its closing message only when every replayed input agreed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

namespace
{

std::size_t replayed;

void replay_file(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return;
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    (void)std::fclose(f);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    ++replayed;
}

void replay(const std::filesystem::path& path)
{
    if (!std::filesystem::is_directory(path)) {
        replay_file(path.string());
        return;
    }
    // Names that start with a dot are passed over, directories included; a path given on the
    // command line is not held to this.
    for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.path().filename().string()[0] != '.')
            replay(entry.path());
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        replay(argv[i]);
    (void)std::fprintf(stderr,
                       "%zu inputs replayed, all the same as the reference\n",
                       replayed);
    // A run that replayed nothing fails, so an empty corpus can't pass as a test.
    return replayed > 0 ? 0 : 1;
}
