// Unit tests of the output plan and its replacement, run in this process
// with the file-system calls of file_ops changed: every row of the table of
// reasons reached, and a failure of every call, one at a time, leaving every
// file as it was or the run complete.  POSIX only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "expected.hpp"
#include "file_calls.hpp"
#include "output_files.hpp"
#include "run.hpp"
#include "unit_support.hpp"

namespace
{

namespace fs = std::filesystem;

std::string read_all(const std::string& path)
{
    return file_bytes(path);
}

void write_all(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

struct stat stat_of(const std::string& path)
{
    struct stat info {
    };
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// An input of `rows` records of sixteen bytes from 0x0100, all different
// (no F8 33 38 B9 among them), and the outputs it gives.
constexpr unsigned first_row = 0x0100;

char byte_of(unsigned k)
{
    return static_cast<char>(k * 7 + 1);
}

std::string input_of(unsigned rows)
{
    std::string text;
    for (unsigned r = 0; r < rows; ++r) {
        std::string data;
        for (unsigned i = 0; i < 16; ++i)
            data += byte_of(r * 16 + i);
        text += record(first_row + r * 16, data);
    }
    return text;
}

std::string image_of(unsigned rows)
{
    std::string image(0x7FFF, '\xFF');
    for (unsigned k = 0; k < rows * 16; ++k)
        image[first_row + k] = byte_of(k);
    return image;
}

std::string srec_of(unsigned rows)
{
    return srec_file(image_of(rows), first_row, first_row + rows * 16 - 1);
}

std::string bin_of(unsigned rows)
{
    return image_of(rows).substr(0, first_row + rows * 16);
}

// ---------------------------------------------------------------------------
// Failing calls.  Each entry of file_ops is wrapped: the calls are counted,
// and the one numbered `fail_at` fails with `fail_with` instead of being
// made.

file_calls real_calls;
long call_count;
long fail_at;
int fail_with;
std::string failed_call;
// A test's own change to one call, made after the counting.
std::function<void(const char*)> on_call;

bool fails(const char* name)
{
    if (on_call)
        on_call(name);
    if (++call_count != fail_at)
        return false;
    failed_call = name;
    errno = fail_with;
    return true;
}

template <typename T> struct wrapped;
template <typename R, typename... A> struct wrapped<R (*)(A...)> {
    template <R (*file_calls::*entry)(A...), const char* name>
    static R call(A... args)
    {
        if (fails(name))
            return static_cast<R>(-1);
        return (real_calls.*entry)(args...);
    }
};

#define ROMTIDY_WRAP(entry)                                                    \
    static constexpr char entry##_name[] = #entry;                             \
    file_ops.entry =                                                           \
        wrapped<decltype(file_calls::entry)>::call<&file_calls::entry,         \
                                                   entry##_name>

void wrap_every_call()
{
    restore_file_ops();
    real_calls = file_ops;
    ROMTIDY_WRAP(open_directory);
    ROMTIDY_WRAP(open_at);
    ROMTIDY_WRAP(look_up_at);
    ROMTIDY_WRAP(describe);
    ROMTIDY_WRAP(read_link_at);
    ROMTIDY_WRAP(write);
    ROMTIDY_WRAP(write_at);
    ROMTIDY_WRAP(read_at);
    ROMTIDY_WRAP(reserve);
    ROMTIDY_WRAP(truncate);
    ROMTIDY_WRAP(change_owner);
    ROMTIDY_WRAP(change_mode);
    ROMTIDY_WRAP(list_attributes);
    ROMTIDY_WRAP(get_attribute);
    ROMTIDY_WRAP(set_attribute);
    ROMTIDY_WRAP(remove_attribute);
    ROMTIDY_WRAP(rename_at);
    ROMTIDY_WRAP(rename_new_at);
    ROMTIDY_WRAP(unlink_at);
    ROMTIDY_WRAP(close);
}

// A run of the tool in this process, in a scratch directory of its own.
class outputs : public testing::Test
{
  protected:
    std::string dir;
    std::string cwd;
    std::string console;
    std::string errors;

    void SetUp() override
    {
        cwd = fs::current_path();
        dir = scratch_file("") + ".d";
        fs::create_directory(dir);
        fs::current_path(dir);
        wrap_every_call();
        call_count = 0;
        fail_at = 0;
        on_call = nullptr;
    }

    void TearDown() override
    {
        restore_file_ops();
        on_call = nullptr;
        fs::current_path(cwd);
        fs::remove_all(dir);
    }

    int run(const std::string& input, std::vector<std::string> args)
    {
        write_all("in.srec", input);
        args.insert(args.begin(), {"romtidy", "in.srec"});
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        call_count = 0;
        int status = 0;
        testing::internal::CaptureStderr();
        console = console_of([&] {
            status = run_romtidy(static_cast<int>(args.size()), argv.data());
        });
        errors = testing::internal::GetCapturedStderr();
        return status;
    }

    // Names beginning with '.' here and in sub/: the temporaries.
    std::vector<std::string> temporaries()
    {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.path().filename().string()[0] == '.')
                found.push_back(e.path().string());
        return found;
    }
};

// What an existing file was before a run: its bytes, length, blocks and
// identity, to be found the same after a run that failed.
struct file_before {
    std::string path;
    std::string bytes;
    struct stat info;
};

file_before keep(const std::string& path)
{
    return {path, read_all(path), stat_of(path)};
}

void expect_unchanged(const file_before& f)
{
    EXPECT_EQ(read_all(f.path), f.bytes) << f.path;
    struct stat now = stat_of(f.path);
    EXPECT_EQ(now.st_ino, f.info.st_ino) << f.path;
    EXPECT_EQ(now.st_size, f.info.st_size) << f.path;
    EXPECT_EQ(now.st_blocks, f.info.st_blocks) << f.path << ": room given back";
    EXPECT_EQ(now.st_mode, f.info.st_mode) << f.path;
}

// ---------------------------------------------------------------------------
// Every row of the table, each reached by one case.

struct plan_case {
    const char* name;
    plan_reason srec_reason; // what the S-record output's plan says
    int status;
    // Makes the scene in the scratch directory; returns the output name.
    std::function<std::string()> scene;
};

void fail_call(const char* which, int error, unsigned flags_with = 0)
{
    static std::string name;
    static int with;
    static unsigned flags;
    name = which;
    with = error;
    flags = flags_with;
    if (name == "open_at")
        file_ops.open_at = [](int d, const char* n, unsigned f,
                              unsigned m) -> int {
            if ((f & flags) == flags) {
                errno = with;
                return -1;
            }
            return real_calls.open_at(d, n, f, m);
        };
    else if (name == "change_owner")
        file_ops.change_owner = [](int, unsigned, unsigned) -> int {
            errno = with;
            return -1;
        };
    else if (name == "change_mode")
        file_ops.change_mode = [](int, unsigned) -> int {
            errno = with;
            return -1;
        };
    else if (name == "set_attribute")
        file_ops.set_attribute = [](int, const char*, const void*,
                                    std::size_t) -> int {
            errno = with;
            return -1;
        };
}

// The directory, or the file, as the system would describe it.
void describe_directory_as_append_only()
{
    file_ops.look_up_at = [](int d, const char* n, bool follow,
                             file_info* info) -> int {
        int r = real_calls.look_up_at(d, n, follow, info);
        if (r == 0 && info->kind == file_info::directory_file)
            info->append_only = true;
        return r;
    };
}

void describe_file_as_mount_point()
{
    file_ops.describe = [](int fd, file_info* info) -> int {
        int r = real_calls.describe(fd, info);
        if (r == 0 && info->kind == file_info::regular_file && fd > 2)
            info->mount_root = true;
        return r;
    };
}

int held_fd = -1;

const plan_case plan_cases[] = {
    {"new_file", plan_reason::new_file, 0,
     [] { return std::string("o.srec"); }},
    {"existing_file", plan_reason::existing_file, 0,
     [] {
         write_all("o.srec", "old\n");
         return std::string("o.srec");
     }},
    {"not_regular", plan_reason::not_regular, 0,
     [] { return std::string("/dev/null"); }},
    // Standard output goes to a file here, which the console text went to.
    {"console_file", plan_reason::console_file, 0,
     [] { return std::string("/dev/stdout"); }},
    {"process_link", plan_reason::process_link, 0,
     [] {
         write_all("held.srec", "old\n");
         held_fd = open("held.srec", O_RDWR);
         return "/dev/fd/" + std::to_string(held_fd);
     }},
    {"hard_links", plan_reason::hard_links, 0,
     [] {
         write_all("o.srec", "old\n");
         fs::create_hard_link("o.srec", "other");
         return std::string("o.srec");
     }},
    {"mount_point", plan_reason::mount_point, 0,
     [] {
         write_all("o.srec", "old\n");
         describe_file_as_mount_point();
         return std::string("o.srec");
     }},
    {"append_only_directory", plan_reason::append_only_directory, 0,
     [] {
         write_all("o.srec", "old\n");
         describe_directory_as_append_only();
         return std::string("o.srec");
     }},
    {"directory_refuses_new", plan_reason::directory_refuses_new, 0,
     [] {
         write_all("o.srec", "old\n");
         fail_call("open_at", EACCES, open_exclusive);
         return std::string("o.srec");
     }},
    {"owner_not_kept", plan_reason::owner_not_kept, 0,
     [] {
         write_all("o.srec", "old\n");
         fail_call("change_owner", EPERM);
         return std::string("o.srec");
     }},
    {"attributes_not_kept", plan_reason::attributes_not_kept, 0,
     [] {
         write_all("o.srec", "old\n");
         (void)setxattr("o.srec", "user.romtidy", "x", 1, 0);
         fail_call("set_attribute", ENOTSUP);
         return std::string("o.srec");
     }},
    {"mode_not_kept", plan_reason::mode_not_kept, 0,
     [] {
         write_all("o.srec", "old\n");
         fail_call("change_mode", EPERM);
         return std::string("o.srec");
     }},
    {"superseded", plan_reason::superseded, 0,
     [] {
         write_all("out.bin", "old\n");
         return std::string("out.bin");
     }},
    {"no_name", plan_reason::no_name, 1, [] { return std::string(); }},
    {"look_up_failed", plan_reason::look_up_failed, 1,
     [] { return std::string("nodir/o.srec"); }},
    {"directory", plan_reason::directory, 1,
     [] {
         fs::create_directory("sub");
         return std::string("sub");
     }},
    {"open_refused", plan_reason::open_refused, 1,
     [] {
         write_all("o.srec", "old\n");
         fail_call("open_at", EACCES, open_no_wait);
         return std::string("o.srec");
     }},
    {"unreadable_in_place", plan_reason::unreadable_in_place, 1,
     [] {
         write_all("o.srec", "old\n");
         fs::create_hard_link("o.srec", "other");
         fail_call("open_at", EACCES, open_read_write | open_no_wait);
         return std::string("o.srec");
     }},
    {"new_in_append_only", plan_reason::new_in_append_only, 1,
     [] {
         describe_directory_as_append_only();
         return std::string("o.srec");
     }},
    {"no_temporary", plan_reason::no_temporary, 1,
     [] {
         fail_call("open_at", ENOSPC, open_exclusive);
         return std::string("o.srec");
     }},
};

void PrintTo(const plan_case& c, std::ostream* out)
{
    *out << c.name;
}

class plan_rows : public outputs, public testing::WithParamInterface<plan_case>
{
};

TEST_P(plan_rows, reached_and_written_as_its_mode_says)
{
    const plan_case& c = GetParam();
    write_all("out.bin", "old binary");
    std::string name = c.scene();
    auto before = read_all("out.bin");
    EXPECT_EQ(run(walkthrough, {name}), c.status) << errors;
    EXPECT_EQ(planned_reason(srecord_output), c.srec_reason);
    EXPECT_EQ(planned_mode(srecord_output), row_of(c.srec_reason).mode);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    output_mode mode = row_of(c.srec_reason).mode;
    if (mode == output_mode::refuse) {
        EXPECT_EQ(console.substr(console.find("argc=3\n") + 7),
                  name + " can't create\n");
        EXPECT_NE(errors.find(": can't create: "), std::string::npos) << errors;
        EXPECT_EQ(read_all("out.bin"), before);
    } else if (name == "out.bin") {
        EXPECT_EQ(read_all("out.bin"), walkthrough_bin);
    } else {
        EXPECT_EQ(read_all("out.bin"), walkthrough_bin);
        if (name == "/dev/stdout") {
            EXPECT_EQ(console.substr(console.find("argc=3\n") + 7),
                      walkthrough_srec);
        } else if (name.rfind("/dev/fd/", 0) == 0) {
            EXPECT_EQ(read_all("held.srec"), walkthrough_srec);
        } else if (name != "/dev/null") {
            EXPECT_EQ(read_all(name), walkthrough_srec);
        }
    }
    if (mode == output_mode::in_place && name == "o.srec" &&
        fs::exists("other")) {
        EXPECT_EQ(read_all("other"), walkthrough_srec);
    }
    if (held_fd >= 0) {
        close(held_fd);
        held_fd = -1;
    }
}

INSTANTIATE_TEST_SUITE_P(table, plan_rows, testing::ValuesIn(plan_cases),
                         [](const testing::TestParamInfo<plan_case>& param) {
                             return std::string(param.param.name);
                         });

TEST(plan_table, every_reason_has_a_case)
{
    std::map<plan_reason, int> seen;
    for (const plan_case& c : plan_cases)
        ++seen[c.srec_reason];
    for (int r = 0; r < static_cast<int>(plan_reason::count); ++r) {
        auto reason = static_cast<plan_reason>(r);
        EXPECT_EQ(row_of(reason).reason, reason);
        EXPECT_EQ(seen[reason], 1) << row_of(reason).what;
    }
}

// The lists of plans in docs/outputs.md and in the manual follow the table,
// row by row, each row's words whole at the start of an item.
TEST(plan_table, documents_list_every_row_in_order)
{
    struct {
        const char* file;
        const char* list_starts; // the list is the first after this
        const char* item;        // what opens an item of the list
        const char* wrap;        // what continues an item on the next line
    } documents[] = {
        {"/docs/outputs.md", "Each output takes one of these plans:", "\n- ",
         "\n  "},
        {"/man/romtidy.1", "Each output takes one of these plans:", "\n.It\n",
         nullptr},
    };
    for (const auto& d : documents) {
        SCOPED_TRACE(d.file);
        std::string text = read_all(std::string(ROMTIDY_SOURCE_DIR) + d.file);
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
TEST(plan_table, hacking_names_every_unit)
{
    std::string hacking = read_all(ROMTIDY_SOURCE_DIR "/HACKING.md");
    for (const auto& e : fs::directory_iterator(ROMTIDY_SOURCE_DIR "/src")) {
        std::string kind = e.path().extension().string();
        std::string unit = e.path().stem().string();
        if ((kind != ".cpp" && kind != ".hpp") || unit == "main")
            continue;
        EXPECT_NE(hacking.find("| `" + unit + "` |"), std::string::npos)
            << unit;
    }
}

// ---------------------------------------------------------------------------
// A failure of every call, one at a time, for each scene: the run either
// completes with both outputs new, or fails with every file as it was
// (bytes, length, room, identity) and its reason printed.  No temporary is
// left either way, but where only the removal of the old file failed.

struct scene {
    const char* name;
    unsigned rows; // of the input
    // Makes the old files; returns the names of every file to watch.
    std::function<std::vector<std::string>()> make;
};

std::vector<std::string> nothing()
{
    return {};
}

const scene scenes[] = {
    {"new_outputs", 40, nothing},
    {"replaced", 40,
     [] {
         write_all("o.srec", "old output\n");
         write_all("out.bin", "old binary");
         return std::vector<std::string>{"o.srec", "out.bin"};
     }},
    {"both_in_place_grown", 400,
     [] {
         write_all("o.srec", "old output\n");
         write_all("out.bin", "old binary");
         fs::create_hard_link("o.srec", "a");
         fs::create_hard_link("out.bin", "b");
         return std::vector<std::string>{"o.srec", "out.bin", "a", "b"};
     }},
    {"both_in_place_cut", 2,
     [] {
         write_all("o.srec", std::string(9000, 'S'));
         write_all("out.bin", std::string(9000, 'B'));
         fs::create_hard_link("o.srec", "a");
         fs::create_hard_link("out.bin", "b");
         return std::vector<std::string>{"o.srec", "out.bin", "a", "b"};
     }},
    {"in_place_and_replaced", 40,
     [] {
         write_all("o.srec", "old output\n");
         write_all("out.bin", "old binary");
         fs::create_hard_link("out.bin", "b");
         return std::vector<std::string>{"o.srec", "out.bin", "b"};
     }},
    {"linked_in_subdirectory", 40,
     [] {
         fs::create_directory("sub");
         write_all("sub/t.srec", "old output\n");
         fs::create_symlink("t.srec", "sub/o.srec");
         write_all("out.bin", "old binary");
         return std::vector<std::string>{"sub/t.srec", "out.bin"};
     }},
};

void PrintTo(const scene& s, std::ostream* out)
{
    *out << s.name;
}

class every_call_fails : public outputs,
                         public testing::WithParamInterface<scene>
{
};

TEST_P(every_call_fails, files_as_they_were_or_the_run_complete)
{
    const scene& s = GetParam();
    std::string output = std::string(s.name) == "linked_in_subdirectory"
                             ? "sub/o.srec"
                             : "o.srec";
    // The run as it goes without a failure, to count its calls.
    std::vector<std::string> watched = s.make();
    const std::string input = input_of(s.rows);
    ASSERT_EQ(run(input, {output}), 0) << errors;
    const std::string new_srec = srec_of(s.rows);
    const std::string new_bin = bin_of(s.rows);
    ASSERT_EQ(read_all(output), new_srec);
    ASSERT_EQ(read_all("out.bin"), new_bin);
    // Other names of a file written in place show the new bytes too.
    for (const std::string& name : watched)
        EXPECT_TRUE(read_all(name) == new_srec || read_all(name) == new_bin)
            << name;
    long calls = call_count;
    ASSERT_GT(calls, 10);
    for (int error : {EIO, ENOSPC, EPERM, EOPNOTSUPP}) {
        for (long at = 1; at <= calls; ++at) {
            fs::current_path(cwd);
            fs::remove_all(dir);
            fs::create_directory(dir);
            fs::current_path(dir);
            std::vector<file_before> before;
            for (const std::string& name : s.make())
                before.push_back(keep(name));
            fail_at = at;
            fail_with = error;
            failed_call.clear();
            int status = run(input, {output});
            SCOPED_TRACE(std::string(strerror(error)) + " at call " +
                         std::to_string(at) + " of " + std::to_string(calls) +
                         ": " + failed_call);
            if (status == 0) {
                EXPECT_EQ(read_all(output), new_srec);
                EXPECT_EQ(read_all("out.bin"), new_bin);
                for (const file_before& f : before)
                    EXPECT_TRUE(read_all(f.path) == new_srec ||
                                read_all(f.path) == new_bin)
                        << f.path;
                if (failed_call != "unlink_at") {
                    EXPECT_EQ(temporaries(), std::vector<std::string>{});
                }
            } else {
                for (const file_before& f : before)
                    expect_unchanged(f);
                if (before.empty()) {
                    EXPECT_FALSE(fs::exists(output));
                    EXPECT_FALSE(fs::exists("out.bin"));
                }
                if (failed_call != "unlink_at") {
                    EXPECT_EQ(temporaries(), std::vector<std::string>{});
                }
                EXPECT_NE(errors.find("can't"), std::string::npos) << errors;
            }
            if (HasFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(scenes, every_call_fails, testing::ValuesIn(scenes),
                         [](const testing::TestParamInfo<scene>& param) {
                             return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// Particular calls.

// A FIFO put in the output's place after it was looked up is opened
// without waiting and seen for what it is: the name is looked up again and
// written as a FIFO given by name, with the signals let in.
TEST_F(outputs, fifo_swapped_in_after_the_look_up)
{
    write_all("o.srec", "old output\n");
    write_all("out.bin", "old binary");
    static int reader;
    reader = -1;
    file_ops.look_up_at = [](int d, const char* n, bool follow,
                             file_info* info) -> int {
        int r = real_calls.look_up_at(d, n, follow, info);
        if (reader < 0 && std::string(n) == "o.srec") {
            (void)unlink("o.srec");
            (void)mkfifo("o.srec", 0644);
            reader = open("o.srec", O_RDONLY | O_NONBLOCK);
        }
        return r;
    };
    alarm(10);
    EXPECT_EQ(run(walkthrough, {"o.srec"}), 0) << errors;
    alarm(0);
    ASSERT_GE(reader, 0);
    char got[4096];
    ssize_t n = read(reader, got, sizeof got);
    close(reader);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0),
              walkthrough_srec);
    EXPECT_EQ(planned_reason(srecord_output), plan_reason::not_regular);
    EXPECT_EQ(read_all("out.bin"), walkthrough_bin);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A file system that can't take room ahead still gets the file written in
// place; a write that then fails is undone.
TEST_F(outputs, no_room_taken_ahead)
{
    write_all("o.srec", "old output\n");
    fs::create_hard_link("o.srec", "a");
    file_ops.reserve = [](int, std::uint64_t, std::uint64_t) -> int {
        errno = EOPNOTSUPP;
        return -1;
    };
    EXPECT_EQ(run(input_of(40), {"o.srec"}), 0) << errors;
    EXPECT_EQ(read_all("a"), read_all("o.srec"));
    EXPECT_NE(read_all("a"), "old output\n");

    write_all("o.srec", "old output\n");
    file_before before = keep("o.srec");
    static int writes;
    writes = 0;
    file_ops.write_at = [](int fd, const void* b, std::size_t n,
                           std::uint64_t at) -> long {
        if (++writes == 2) {
            errno = ENOSPC;
            return -1;
        }
        return real_calls.write_at(fd, b, n, at);
    };
    EXPECT_EQ(run(input_of(2000), {"o.srec"}), 1);
    expect_unchanged(before);
    EXPECT_EQ(errors,
              "romtidy: error: o.srec: can't write: No space left on device\n");
}

// A failed run that wrote into a file in place puts it back, and a disk
// that refuses that too is named.
TEST_F(outputs, undo_that_fails_is_named)
{
    write_all("o.srec", "old output\n");
    fs::create_hard_link("o.srec", "a");
    write_all("out.bin", "old binary");
    file_ops.rename_at = [](int, const char*, const char*, bool) -> int {
        errno = EIO;
        return -1;
    };
    static int writes;
    writes = 0;
    file_ops.write_at = [](int fd, const void* b, std::size_t n,
                           std::uint64_t at) -> long {
        // The new bytes go; the old ones can't come back.
        if (++writes > 1) {
            errno = EIO;
            return -1;
        }
        return real_calls.write_at(fd, b, n, at);
    };
    EXPECT_EQ(run(walkthrough, {"o.srec"}), 1);
    EXPECT_NE(
        errors.find("romtidy: error: o.srec: can't put back as it was; it "
                    "may be part-written\n"),
        std::string::npos)
        << errors;
    EXPECT_NE(errors.find("romtidy: error: out.bin: can't write: Input/output "
                          "error\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(read_all("out.bin"), "old binary");
}

// A swap that fails for any reason but a file system without it fails the
// run, which puts everything back; only EINVAL renames outright.
TEST_F(outputs, failed_swap_fails_the_run)
{
    for (int error : {EIO, EINVAL}) {
        SCOPED_TRACE(strerror(error));
        write_all("o.srec", "old output\n");
        write_all("out.bin", "old binary");
        static int with;
        with = error;
        file_ops.rename_at = [](int d, const char* from, const char* to,
                                bool exchange) -> int {
            if (exchange) {
                errno = with;
                return -1;
            }
            return real_calls.rename_at(d, from, to, exchange);
        };
        int status = run(walkthrough, {"o.srec"});
        if (error == EINVAL) {
            EXPECT_EQ(status, 0) << errors;
            EXPECT_EQ(read_all("o.srec"), walkthrough_srec);
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(read_all("o.srec"), "old output\n");
            EXPECT_EQ(read_all("out.bin"), "old binary");
            EXPECT_EQ(errors,
                      "romtidy: error: o.srec: can't write: Input/output "
                      "error\n");
        }
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
}

// A run that succeeded but could not remove the old file swapped out says
// so, and where it is.
TEST_F(outputs, old_file_not_removed_is_named)
{
    write_all("o.srec", "old output\n");
    write_all("out.bin", "old binary");
    file_ops.unlink_at = [](int, const char*) -> int {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(run(walkthrough, {"o.srec"}), 0);
    std::vector<std::string> left = temporaries();
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(read_all(left[0]), "old output\n");
    std::string temp = fs::path(left[0]).filename().string();
    EXPECT_EQ(errors, "romtidy: o.srec: warning: can't remove the old file " +
                          temp + " beside it: Input/output error\n");
    EXPECT_EQ(read_all("o.srec"), walkthrough_srec);
}

// A device or FIFO that became a regular file between the plan and its
// write is neither made nor cut: the run fails and the file is as it was.
TEST_F(outputs, regular_file_put_in_a_fifo_s_place)
{
    (void)mkfifo("o.srec", 0644);
    write_all("out.bin", "old binary");
    static bool swapped;
    swapped = false;
    file_ops.look_up_at = [](int d, const char* n, bool follow,
                             file_info* info) -> int {
        int r = real_calls.look_up_at(d, n, follow, info);
        if (!swapped && std::string(n) == "o.srec") {
            swapped = true;
            (void)unlink("o.srec");
            write_all("o.srec", "someone else's\n");
        }
        return r;
    };
    EXPECT_EQ(run(walkthrough, {"o.srec"}), 1);
    EXPECT_EQ(planned_reason(srecord_output), plan_reason::not_regular);
    EXPECT_EQ(read_all("o.srec"), "someone else's\n");
    EXPECT_EQ(read_all("out.bin"), "old binary");
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// Swaps the names `a` and `b` of the current directory, whatever each is.
bool exchange(const char* a, const char* b)
{
    constexpr unsigned rename_exchange = 1U << 1;
    return syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, rename_exchange) ==
           0;
}

// The owner of a directory on the output's path swaps it for a link to
// another directory, between any two of the run's calls: the file looked
// at is the file replaced, in the directory looked in, with its own owner
// and mode, and the file in the other directory is left alone.
TEST_F(outputs, directory_swapped_between_any_two_calls)
{
    const uid_t other_owner = geteuid() == 0 ? 65534 : geteuid();
    struct side {
        const char* file;  // where it is before the swap
        const char* moved; // ... and after it
        const char* bytes;
        mode_t mode;
        uid_t owner;
    };
    const side sides[] = {{"d/o.srec", "x/o.srec", "in d\n", 0640, other_owner},
                          {"b/o.srec", "b/o.srec", "in b\n", 0604, geteuid()}};
    auto make = [&] {
        fs::create_directory("d");
        fs::create_directory("b");
        fs::create_directory_symlink("b", "x");
        for (const side& f : sides) {
            write_all(f.file, f.bytes);
            ASSERT_EQ(chmod(f.file, f.mode), 0);
            ASSERT_EQ(chown(f.file, f.owner, f.owner), 0);
        }
    };
    make();
    const std::string input = input_of(4);
    ASSERT_EQ(run(input, {"d/o.srec"}), 0) << errors;
    const long calls = call_count;
    static long swap_before;
    static bool swapped;
    on_call = [](const char*) {
        if (!swapped && call_count + 1 == swap_before)
            swapped = exchange("d", "x");
    };
    for (swap_before = 1; swap_before <= calls + 1; ++swap_before) {
        SCOPED_TRACE("swapped before call " + std::to_string(swap_before) +
                     " of " + std::to_string(calls));
        fs::current_path(cwd);
        fs::remove_all(dir);
        fs::create_directory(dir);
        fs::current_path(dir);
        make();
        swapped = false;
        int status = run(input, {"d/o.srec"});
        int replaced = 0;
        for (const side& f : sides) {
            std::string path = swapped ? f.moved : f.file;
            struct stat now = stat_of(path);
            EXPECT_EQ(now.st_mode & 07777, f.mode) << path;
            EXPECT_EQ(now.st_uid, f.owner) << path;
            std::string bytes = read_all(path);
            if (bytes != f.bytes) {
                EXPECT_EQ(bytes, srec_of(4)) << path;
                ++replaced;
            }
        }
        EXPECT_EQ(replaced, status == 0 ? 1 : 0) << errors;
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        if (HasFailure())
            return;
    }
}

// Another program makes a file at a new output's name after the look-up:
// nothing of it is lost.  The output is planned again as the existing file
// it now is, replaced with its mode kept and swapped back when a later
// step fails; a file that can't be replaced so is left alone and the run
// fails.
TEST_F(outputs, new_name_taken_before_its_rename)
{
    struct taken_case {
        const char* name;
        bool directory;   // the other program makes a directory there
        bool later_fails; // the binary's rename fails after
    } cases[] = {
        {"replaced_as_existing", false, false},
        {"swapped_back", false, true},
        {"directory_left_alone", true, false},
    };
    for (const taken_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_all("out.bin", "old binary");
        static const taken_case* now;
        now = &c;
        file_ops.rename_new_at = [](int d, const char* from,
                                    const char* to) -> int {
            if (now->directory) {
                fs::create_directory(to);
            } else {
                write_all(to, "someone else's\n");
                (void)chmod(to, 0604);
            }
            return real_calls.rename_new_at(d, from, to);
        };
        file_ops.rename_at = [](int d, const char* from, const char* to,
                                bool exchange) -> int {
            if (now->later_fails && std::string(to) == "out.bin") {
                errno = EIO;
                return -1;
            }
            return real_calls.rename_at(d, from, to, exchange);
        };
        int status = run(walkthrough, {"o.srec"});
        if (c.directory) {
            EXPECT_EQ(status, 1);
            EXPECT_TRUE(fs::is_directory("o.srec"));
            EXPECT_EQ(errors,
                      "romtidy: error: o.srec: can't create: File exists\n");
            fs::remove("o.srec");
        } else if (c.later_fails) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(read_all("o.srec"), "someone else's\n");
            EXPECT_EQ(
                errors,
                "romtidy: error: out.bin: can't write: Input/output error\n");
        } else {
            EXPECT_EQ(status, 0) << errors;
            EXPECT_EQ(read_all("o.srec"), walkthrough_srec);
        }
        if (!c.directory) {
            EXPECT_EQ(stat_of("o.srec").st_mode & 07777, 0604U);
            fs::remove("o.srec");
        }
        EXPECT_EQ(read_all("out.bin"),
                  status == 0 ? walkthrough_bin : "old binary");
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        wrap_every_call();
    }
}

// A file put in a new output's place after its rename is another
// program's: a run that then fails takes back only its own file, which is
// gone, and leaves theirs.
TEST_F(outputs, undo_takes_back_only_its_own_new_file)
{
    file_ops.rename_new_at = [](int d, const char* from,
                                const char* to) -> int {
        if (std::string(to) == "out.bin") {
            errno = EIO;
            return -1;
        }
        int r = real_calls.rename_new_at(d, from, to);
        write_all("theirs", "someone else's\n");
        (void)rename("theirs", to);
        return r;
    };
    EXPECT_EQ(run(walkthrough, {"o.srec"}), 1);
    EXPECT_EQ(read_all("o.srec"), "someone else's\n");
    EXPECT_FALSE(fs::exists("out.bin"));
    EXPECT_EQ(errors,
              "romtidy: error: out.bin: can't write: Input/output error\n");
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// An existing output removed between its look-up and its open is looked
// up again, and nothing is made in its place: a run refused then leaves
// no file there.
TEST_F(outputs, existing_output_removed_before_its_open)
{
    write_all("o.srec", "old output\n");
    fs::create_directory("out.bin");
    static bool removed;
    removed = false;
    file_ops.look_up_at = [](int d, const char* n, bool follow,
                             file_info* info) -> int {
        int r = real_calls.look_up_at(d, n, follow, info);
        if (!removed && std::string(n) == "o.srec") {
            removed = true;
            (void)unlink("o.srec");
        }
        return r;
    };
    EXPECT_EQ(run(walkthrough, {"o.srec"}), 1);
    EXPECT_EQ(errors,
              "romtidy: error: out.bin: can't create: Is a directory\n");
    EXPECT_FALSE(fs::exists("o.srec"));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// OUTPUT that is out.bin itself, whatever kind of file: only the binary
// is written to it.
TEST_F(outputs, out_bin_of_any_kind_takes_only_the_binary)
{
    ASSERT_EQ(mkfifo("out.bin", 0644), 0);
    int reader = open("out.bin", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    alarm(10);
    EXPECT_EQ(run(walkthrough, {"out.bin"}), 0) << errors;
    alarm(0);
    EXPECT_EQ(planned_reason(srecord_output), plan_reason::superseded);
    std::string got;
    char piece[4096];
    for (ssize_t n; (n = read(reader, piece, sizeof piece)) > 0;)
        got.append(piece, static_cast<std::size_t>(n));
    close(reader);
    EXPECT_EQ(got, walkthrough_bin);
}

// A file on another device than its directory is a mount point, whether
// the system says so (statx's STATX_ATTR_MOUNT_ROOT) or only its device
// tells.
TEST_F(outputs, mount_point_by_its_flag_or_its_device)
{
    for (bool by_flag : {true, false}) {
        SCOPED_TRACE(by_flag ? "flag" : "device");
        wrap_every_call();
        write_all("o.srec", "old output\n");
        if (by_flag) {
            describe_file_as_mount_point();
        } else {
            // The directory on a device of its own, and no flag.
            file_ops.look_up_at = [](int d, const char* n, bool follow,
                                     file_info* info) -> int {
                int r = real_calls.look_up_at(d, n, follow, info);
                if (r == 0 && info->kind == file_info::directory_file)
                    info->device += 1;
                return r;
            };
        }
        struct stat before = stat_of("o.srec");
        EXPECT_EQ(run(walkthrough, {"o.srec"}), 0) << errors;
        EXPECT_EQ(planned_reason(srecord_output), plan_reason::mount_point);
        EXPECT_EQ(stat_of("o.srec").st_ino, before.st_ino);
        EXPECT_EQ(read_all("o.srec"), walkthrough_srec);
    }
}

// Links are followed 40 deep, as the system follows them, and no deeper.
TEST_F(outputs, links_followed_forty_deep)
{
    for (int depth : {40, 41}) {
        SCOPED_TRACE(depth);
        write_all("t.srec", "old output\n");
        for (int i = 1; i <= depth; ++i)
            fs::create_symlink(i == depth ? "t.srec"
                                          : "l" + std::to_string(i + 1),
                               "l" + std::to_string(i));
        int status = run(walkthrough, {"l1"});
        if (depth == 40) {
            EXPECT_EQ(status, 0) << errors;
            EXPECT_EQ(read_all("t.srec"), walkthrough_srec);
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(errors,
                      "romtidy: error: l1: can't create: Too many levels of "
                      "symbolic links\n");
            EXPECT_EQ(read_all("t.srec"), "old output\n");
        }
        for (int i = 1; i <= depth; ++i)
            fs::remove("l" + std::to_string(i));
    }
}

// A link as long as the system makes one is read whole.
TEST_F(outputs, longest_link_read_whole)
{
    std::string text = ".//";
    while (text.size() < path_room - 1 - 6)
        text += "./";
    text += "t.srec";
    ASSERT_EQ(text.size(), path_room - 1);
    write_all("t.srec", "old output\n");
    ASSERT_EQ(symlink(text.c_str(), "o.srec"), 0);
    EXPECT_EQ(run(walkthrough, {"o.srec"}), 0) << errors;
    EXPECT_EQ(read_all("t.srec"), walkthrough_srec);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator("."))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.srec", "o.srec", "out.bin",
                                               "t.srec"}));
}

// A terminal that takes a regular file's name between the look-up and the
// open, opened for reading and writing as a file written in place is,
// never becomes the controlling terminal of a process that has none (a
// write-only open never makes one).
TEST_F(outputs, terminal_never_made_the_controlling_terminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    static std::string terminal;
    terminal = ptsname(master);
    write_all("in.srec", walkthrough);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (setsid() < 0 || null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
            _exit(2);
        // The first look-up sees the regular file that was there.
        static bool seen;
        seen = false;
        file_ops.look_up_at = [](int d, const char* n, bool follow,
                                 file_info* info) -> int {
            int r = real_calls.look_up_at(d, n, follow, info);
            if (r == 0 && !seen && terminal.find(n) != std::string::npos &&
                info->kind == file_info::other_file) {
                seen = true;
                info->kind = file_info::regular_file;
            }
            return r;
        };
        char prog[] = "romtidy";
        char input[] = "in.srec";
        char* argv[] = {prog, input, terminal.data(), nullptr};
        if (run_romtidy(3, argv) != 0 || !seen)
            _exit(3);
        _exit(open("/dev/tty", O_RDWR) >= 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the terminal became the controlling one; 2, 3: the run failed";
}

// Names on standard error show control characters escaped, so that a name
// can't forge a line of its own.
TEST_F(outputs, names_shown_on_one_line)
{
    std::string name = "nodir/x\nfake.s19:1:1: error: injected";
    EXPECT_EQ(run(walkthrough, {name}), 1);
    EXPECT_EQ(errors, "romtidy: error: nodir/x\\x0Afake.s19:1:1: error: "
                      "injected: can't create: No such file or directory; the "
                      "directory nodir does not exist\n");
    // The missing directory's name too.
    EXPECT_EQ(run(walkthrough, {"no\ndir/o.srec"}), 1);
    EXPECT_EQ(errors, "romtidy: error: no\\x0Adir/o.srec: can't create: No "
                      "such file or directory; the directory no\\x0Adir does "
                      "not exist\n");
    // The input's name too, in every message about it.
    std::string input = "no\rsuch\x1b[2J";
    char prog[] = "romtidy";
    char out[] = "o.srec";
    char* argv[] = {prog, input.data(), out, nullptr};
    testing::internal::CaptureStderr();
    console = console_of([&] { EXPECT_EQ(run_romtidy(3, argv), 1); });
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "romtidy: error: no\\x0Dsuch\\x1B[2J: can't open: No such file or "
        "directory\n");
    EXPECT_NE(console.find(input + " can't open\n"), std::string::npos);
}

} // namespace
