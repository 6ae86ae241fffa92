// Unit tests of the documents against the code: the numbers that the
// texts write out, the lists of output plans in docs/outputs.md and the
// manual, and HACKING.md's map of the units.  A change to a constant, a
// plan or a unit fails here until the documents say so too.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image_out.hpp"
#include "memory_image.hpp"
#include "messages.hpp"
#include "output_files.hpp"
#include "refused_summary.hpp"
#include "srec_in.hpp"
#include "unit_support.hpp"

namespace
{

namespace fs = std::filesystem;

std::string source_file(const char* name)
{
    return file_bytes(std::string(ROMTIDY_SOURCE_DIR "/") + name);
}

std::string hex_address(unsigned value)
{
    char text[8];
    (void)std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The numbers that the messages, --help, the README and the manual write
// out follow the constants they come from.
TEST(docs, numbers_in_texts_follow_the_constants)
{
    const std::string help = help_text;
    const std::string readme = source_file("README.md");
    const std::string manual = source_file("man/romtidy.1");
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    const std::string piece = std::to_string(line_capacity);
    const std::string longest = std::to_string(line_capacity - 1);
    const std::string last_cell = hex_address(image_size - 1);
    const std::string skipped = hex_address(skipped_address);
    const std::string cells = std::to_string(image_size / 1000) + "," +
                              std::to_string(image_size % 1000);
    const std::string ranges = std::to_string(summary_ranges) + " ranges";
    struct {
        std::string number;
        std::vector<std::string> texts;
    } cases[] = {
        {piece, {help, readme, manual}},
        {longest,
         {note_piece, why_rest_not_record, empty_rest_not_record, readme,
          manual}},
        {last_cell, {empty_dropped, help, readme, manual}},
        {skipped, {why_all_skipped, why_one_skipped, help, readme, manual}},
        {cells, {help, readme}},
        {ranges, {readme, manual}},
    };
    for (const auto& c : cases)
        for (const std::string& text : c.texts)
            EXPECT_NE(text.find(c.number), std::string::npos)
                << c.number << " in: " << text.substr(0, 60);
    // The texts spell the row width out.
    EXPECT_EQ(srec_layout::row_bytes, 16U)
        << "--help, the README and the manual say rows of sixteen bytes";
    EXPECT_NE(help.find("rows of 16 bytes"), std::string::npos);
    EXPECT_NE(readme.find("rows of sixteen"), std::string::npos);
}

// The lists of plans in docs/outputs.md and in the manual follow the table,
// row by row, each row's words whole at the start of an item.
TEST(docs, plan_lists_follow_the_table)
{
    struct {
        const char* file;
        const char* list_starts; // the list is the first after this
        const char* item;        // what opens an item of the list
        const char* wrap;        // what continues an item on the next line
    } documents[] = {
        {"docs/outputs.md", "Each output takes one of these plans:", "\n- ",
         "\n  "},
        {"man/romtidy.1", "Each output takes one of these plans:", "\n.It\n",
         nullptr},
    };
    for (const auto& d : documents) {
        SCOPED_TRACE(d.file);
        std::string text = source_file(d.file);
        if (d.wrap != nullptr) {
            std::string joined;
            const std::string wrap = d.wrap;
            for (std::size_t from = 0;;) {
                std::size_t found = text.find(wrap, from);
                joined += text.substr(from, found - from);
                if (found == std::string::npos)
                    break;
                joined += ' ';
                from = found + wrap.size();
            }
            text = joined;
        }
        std::size_t at = text.find(d.list_starts);
        ASSERT_NE(at, std::string::npos);
        for (int r = 0; r < static_cast<int>(plan_reason::count); ++r) {
            const char* what = row_of(static_cast<plan_reason>(r)).what;
            std::size_t found = text.find(d.item + std::string(what), at);
            EXPECT_NE(found, std::string::npos) << what;
            if (found != std::string::npos)
                at = found;
        }
    }
}

// HACKING.md names every unit of src/.
TEST(docs, hacking_names_every_unit)
{
    std::string hacking = source_file("HACKING.md");
    for (const auto& e : fs::directory_iterator(ROMTIDY_SOURCE_DIR "/src")) {
        std::string kind = e.path().extension().string();
        std::string unit = e.path().stem().string();
        if (kind != ".cpp" && kind != ".hpp")
            continue;
        EXPECT_NE(hacking.find("| `" + unit + "` |"), std::string::npos)
            << unit;
    }
}

} // namespace
