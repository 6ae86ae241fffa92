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
#include <csignal>
#include <cstddef>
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

// An entry of file_calls, where it lies in the table, and what puts its
// wrapper there.
struct wrapper {
    std::size_t offset;
    void (*install)();
};

#define ROMTIDY_WRAP(entry)                                                    \
    wrapper                                                                    \
    {                                                                          \
        offsetof(file_calls, entry), [] {                                      \
            static constexpr char name[] = #entry;                             \
            file_ops.entry =                                                   \
                wrapped<decltype(file_calls::entry)>::call<&file_calls::entry, \
                                                           name>;              \
        }                                                                      \
    }

constexpr wrapper wrappers[] = {
    ROMTIDY_WRAP(open_directory),  ROMTIDY_WRAP(open_at),
    ROMTIDY_WRAP(look_up_at),      ROMTIDY_WRAP(describe),
    ROMTIDY_WRAP(read_link_at),    ROMTIDY_WRAP(write),
    ROMTIDY_WRAP(write_at),        ROMTIDY_WRAP(read_at),
    ROMTIDY_WRAP(reserve),         ROMTIDY_WRAP(seek),
    ROMTIDY_WRAP(punch_hole),      ROMTIDY_WRAP(truncate),
    ROMTIDY_WRAP(change_owner),    ROMTIDY_WRAP(change_mode),
    ROMTIDY_WRAP(list_attributes), ROMTIDY_WRAP(get_attribute),
    ROMTIDY_WRAP(set_attribute),   ROMTIDY_WRAP(remove_attribute),
    ROMTIDY_WRAP(rename_at),       ROMTIDY_WRAP(rename_new_at),
    ROMTIDY_WRAP(unlink_at),       ROMTIDY_WRAP(close),
};

// A call added to file_calls without its wrapper would never be failed by
// the sweep: every entry is a pointer of one size, and each place in the
// table must have a wrapper.
constexpr std::size_t entry_size = sizeof(file_calls::close);
constexpr std::size_t entry_count = sizeof(file_calls) / entry_size;
constexpr bool every_entry_wrapped()
{
    for (std::size_t place = 0; place < entry_count; ++place) {
        bool found = false;
        for (const wrapper& w : wrappers)
            found = found || w.offset == place * entry_size;
        if (!found)
            return false;
    }
    return true;
}
static_assert(sizeof wrappers / sizeof wrappers[0] == entry_count &&
                  every_entry_wrapped(),
              "an entry of file_calls without its wrapper in wrappers");

void wrap_every_call()
{
    restore_file_ops();
    real_calls = file_ops;
    for (const wrapper& w : wrappers)
        w.install();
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
    std::map<std::string, std::string> attributes;
};

// Every extended attribute of `path`, by name.
std::map<std::string, std::string> attributes_of(const std::string& path)
{
    std::map<std::string, std::string> found;
    char names[65536];
    ssize_t length = llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length;) {
        std::string name(names + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        char value[65536];
        ssize_t size =
            lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
        found[name] =
            std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0);
    }
    return found;
}

file_before keep(const std::string& path)
{
    return {path, read_all(path), stat_of(path), attributes_of(path)};
}

// What a replacement keeps of the old file: owner, group, all twelve mode
// bits and the extended attributes.
void expect_kept_as_it_was(const file_before& f)
{
    struct stat now = stat_of(f.path);
    EXPECT_EQ(now.st_uid, f.info.st_uid) << f.path;
    EXPECT_EQ(now.st_gid, f.info.st_gid) << f.path;
    EXPECT_EQ(now.st_mode & 07777U, f.info.st_mode & 07777U) << f.path;
    EXPECT_EQ(attributes_of(f.path), f.attributes) << f.path;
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
        EXPECT_EQ(seen[reason], 1) << row_of(reason).what;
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
    // Another owner's, with every mode bit that a replacement must give
    // back and an extended attribute, where the user may set them.
    {"replaced", 40,
     [] {
         write_all("o.srec", "old output\n");
         write_all("out.bin", "old binary");
         unsigned mode = geteuid() == 0 ? 07751 : 0640;
         if (geteuid() == 0) {
             EXPECT_EQ(chown("o.srec", 65534, 65534), 0);
         }
         EXPECT_EQ(chmod("o.srec", mode), 0);
         (void)setxattr("o.srec", "user.romtidy", "kept", 4, 0);
         // An ACL that names a user, its mask the group's bits.
         const unsigned none = 0xFFFFFFFF;
         const std::string acl = acl_bytes({{0x01, (mode >> 6) & 7, none},
                                            {0x02, 4, 65533},
                                            {0x04, (mode >> 3) & 7, none},
                                            {0x10, (mode >> 3) & 7, none},
                                            {0x20, mode & 7, none}});
         (void)setxattr("o.srec", "system.posix_acl_access", acl.data(),
                        acl.size(), 0);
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
    {
        fs::current_path(cwd);
        fs::remove_all(dir);
        fs::create_directory(dir);
        fs::current_path(dir);
        std::vector<file_before> before;
        for (const std::string& name : s.make())
            before.push_back(keep(name));
        ASSERT_EQ(run(input, {output}), 0) << errors;
        for (const file_before& f : before)
            expect_kept_as_it_was(f);
    }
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
                for (const file_before& f : before) {
                    EXPECT_TRUE(read_all(f.path) == new_srec ||
                                read_all(f.path) == new_bin)
                        << f.path;
                    expect_kept_as_it_was(f);
                }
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
                // The last line gives the failure and the system's reason.
                auto ends_with = [&](const std::string& what) {
                    std::string line = what + strerror(error) + "\n";
                    return errors.size() >= line.size() &&
                           errors.compare(errors.size() - line.size(),
                                          line.size(), line) == 0;
                };
                EXPECT_TRUE(ends_with(": can't create: ") ||
                            ends_with(": can't write: "))
                    << errors;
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

// Room refused ahead for want of it, a full disk, a spent quota or the
// file size limit, fails the run before a byte is written in place, and
// the room taken part way is given back.
TEST_F(outputs, room_refused_fails_before_a_byte_is_written)
{
    for (int error : {ENOSPC, EDQUOT, EFBIG}) {
        SCOPED_TRACE(strerror(error));
        write_all("o.srec", "old output\n");
        fs::create_hard_link("o.srec", "a");
        file_before before = keep("o.srec");
        static int refusal;
        refusal = error;
        file_ops.reserve = [](int, std::uint64_t, std::uint64_t) -> int {
            errno = refusal;
            return -1;
        };
        EXPECT_EQ(run(input_of(40), {"o.srec"}), 1);
        expect_unchanged(before);
        EXPECT_EQ(errors, "romtidy: error: o.srec: can't write: " +
                              std::string(strerror(error)) + "\n");
        fs::remove("a");
    }
}

// Both outputs in place and cut, the S-record file longer than the old
// bytes that can be kept: it is cut last, so that the other's cut failing
// leaves both as they were.
TEST_F(outputs, file_not_kept_whole_cut_last)
{
    write_all("o.srec", std::string(200000, 'S'));
    write_all("out.bin", std::string(50000, 'B'));
    fs::create_hard_link("o.srec", "a");
    fs::create_hard_link("out.bin", "b");
    std::vector<file_before> before = {keep("o.srec"), keep("out.bin")};
    static int cuts;
    cuts = 0;
    file_ops.truncate = [](int fd, std::uint64_t size) -> int {
        if (++cuts == 2) {
            errno = EIO;
            return -1;
        }
        return real_calls.truncate(fd, size);
    };
    EXPECT_EQ(run(input_of(2), {"o.srec"}), 1);
    for (const file_before& f : before)
        expect_unchanged(f);
    EXPECT_EQ(errors,
              "romtidy: error: o.srec: can't write: Input/output error\n");
}

// A sparse file written in place and put back gets its holes back, not
// zeros written as data; where the system can't tell where its data is,
// no data is taken for a hole.
void make_sparse_file(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool written = fd >= 0 && pwrite(fd, "old\n", 4, 0) == 4 &&
                   pwrite(fd, "end\n", 4, 79996) == 4;
    if (fd >= 0)
        close(fd);
    ASSERT_TRUE(written) << path;
}

TEST_F(outputs, sparse_file_put_back_with_its_holes)
{
    for (bool data_found : {true, false}) {
        SCOPED_TRACE(data_found ? "holes told" : "data not found");
        make_sparse_file("o.srec");
        fs::remove("a");
        fs::create_hard_link("o.srec", "a");
        write_all("out.bin", "old binary");
        file_before before = keep("o.srec");
        if (before.info.st_blocks * 512 >= before.info.st_size)
            GTEST_SKIP() << "no holes on this file system";
        file_ops.rename_at = [](int, const char*, const char*, bool) -> int {
            errno = EIO;
            return -1;
        };
        if (data_found)
            file_ops.seek = real_calls.seek;
        else
            file_ops.seek = [](int fd, std::uint64_t at,
                               bool hole) -> long long {
                if (!hole) {
                    errno = EIO;
                    return -1;
                }
                return real_calls.seek(fd, at, hole);
            };
        EXPECT_EQ(run(input_of(2000), {"o.srec"}), 1);
        if (data_found) {
            expect_unchanged(before);
        } else {
            EXPECT_EQ(read_all("o.srec"), before.bytes);
        }
        EXPECT_EQ(errors,
                  "romtidy: error: out.bin: can't write: Input/output error\n");
    }
}

// A reserve that fails part way may keep the room it took past the end:
// the failed run gives that back too.
TEST_F(outputs, room_of_a_failed_reserve_given_back)
{
    write_all("o.srec", "old output\n");
    fs::create_hard_link("o.srec", "a");
    file_before before = keep("o.srec");
    file_ops.reserve = [](int fd, std::uint64_t at,
                          std::uint64_t length) -> int {
        if (real_calls.reserve(fd, at, length) != 0)
            return -1;
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(run(input_of(2000), {"o.srec"}), 1);
    expect_unchanged(before);
    EXPECT_EQ(errors,
              "romtidy: error: o.srec: can't write: No space left on device\n");
}

// A temporary that replaces a file is private from the start: nobody else
// may open it before it has the old file's owner, attributes and mode.
TEST_F(outputs, temporary_private_until_it_has_the_old_attributes)
{
    write_all("o.srec", "old output\n");
    ASSERT_EQ(chmod("o.srec", 0666), 0);
    static unsigned mode_seen;
    mode_seen = 07777;
    file_ops.change_owner = [](int fd, unsigned owner, unsigned group) -> int {
        struct stat info {
        };
        if (fstat(fd, &info) == 0)
            mode_seen = info.st_mode & 07777U;
        return real_calls.change_owner(fd, owner, group);
    };
    EXPECT_EQ(run(walkthrough, {"o.srec"}), 0) << errors;
    EXPECT_EQ(planned_reason(srecord_output), plan_reason::existing_file);
    EXPECT_EQ(mode_seen & 077U, 0U) << std::oct << mode_seen;
    EXPECT_EQ(stat_of("o.srec").st_mode & 07777U, 0666U);
}

// Each call that gives the temporary something of the old file's: tried
// again when a signal's handler interrupted it, a refusal writes the file
// in place, and the disk's own error fails the run with nothing changed.
// The calls that move the bytes (the temporary's write, the reads and
// writes in place) and the cut are tried again too.
struct attribute_call_case {
    const char* call;
    int error;
    plan_reason reason; // the S-record file's plan
};

const attribute_call_case attribute_call_cases[] = {
    {"change_owner", EINTR, plan_reason::existing_file},
    {"change_owner", EPERM, plan_reason::owner_not_kept},
    {"change_owner", EIO, plan_reason::no_temporary},
    {"change_mode", EINTR, plan_reason::existing_file},
    {"change_mode", EPERM, plan_reason::mode_not_kept},
    {"change_mode", ENOSPC, plan_reason::no_temporary},
    {"list_attributes", EINTR, plan_reason::existing_file},
    {"list_attributes", EPERM, plan_reason::attributes_not_kept},
    {"list_attributes", EIO, plan_reason::no_temporary},
    {"get_attribute", EINTR, plan_reason::existing_file},
    {"get_attribute", EIO, plan_reason::no_temporary},
    {"set_attribute", EINTR, plan_reason::existing_file},
    {"set_attribute", ENOTSUP, plan_reason::attributes_not_kept},
    {"set_attribute", ENOSPC, plan_reason::no_temporary},
    {"truncate", EINTR, plan_reason::hard_links},
    {"write", EINTR, plan_reason::existing_file},
    {"read_at", EINTR, plan_reason::hard_links},
    {"write_at", EINTR, plan_reason::hard_links},
};

void PrintTo(const attribute_call_case& c, std::ostream* out)
{
    *out << c.call << " " << strerrorname_np(c.error);
}

class attribute_calls : public outputs,
                        public testing::WithParamInterface<attribute_call_case>
{
};

TEST_P(attribute_calls, retried_refused_or_failing_the_run)
{
    const attribute_call_case& c = GetParam();
    write_all("o.srec", std::string(9000, 'S'));
    write_all("out.bin", "old binary");
    if (c.reason == plan_reason::hard_links)
        fs::create_hard_link("o.srec", "a");
    bool has_attribute = setxattr("o.srec", "user.romtidy", "x", 1, 0) == 0;
    if (!has_attribute &&
        std::string(c.call).find("attribute") != std::string::npos)
        GTEST_SKIP() << "no user attributes here";
    std::vector<file_before> before = {keep("o.srec"), keep("out.bin")};
    static std::string call;
    static int with;
    static bool failed_once;
    call = c.call;
    with = c.error;
    failed_once = false;
    on_call = [](const char* name) {
        if (!failed_once && call == name) {
            failed_once = true;
            fail_at = call_count + 1;
            fail_with = with;
        }
    };
    int status = run(input_of(2), {"o.srec"});
    EXPECT_TRUE(failed_once);
    EXPECT_EQ(planned_reason(srecord_output), c.reason);
    if (c.reason == plan_reason::no_temporary) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(errors,
                  std::string("romtidy: error: o.srec: can't create: ") +
                      strerror(c.error) + "\n");
        for (const file_before& f : before)
            expect_unchanged(f);
    } else {
        EXPECT_EQ(status, 0) << errors;
        EXPECT_EQ(errors, "");
        EXPECT_EQ(read_all("o.srec"), srec_of(2));
        struct stat now = stat_of("o.srec");
        EXPECT_EQ(now.st_mode, before[0].info.st_mode);
        EXPECT_EQ(now.st_uid, before[0].info.st_uid);
        EXPECT_EQ(now.st_gid, before[0].info.st_gid);
        char value[8];
        if (has_attribute) {
            EXPECT_EQ(getxattr("o.srec", "user.romtidy", value, sizeof value),
                      1);
        }
    }
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    cases, attribute_calls, testing::ValuesIn(attribute_call_cases),
    [](const testing::TestParamInfo<attribute_call_case>& p) {
        return std::string(p.param.call) + "_" + strerrorname_np(p.param.error);
    });

// The longest names' temporaries are cut short where a character starts,
// so that a UTF-8 name gives a UTF-8 temporary.
TEST_F(outputs, long_utf8_name_cut_at_a_character)
{
    std::string name;
    for (int i = 0; i < 84; ++i)
        name += "\xE3\x81\x82"; // HIRAGANA LETTER A
    write_all(name, "old output\n");
    static std::string temp;
    temp.clear();
    file_ops.change_owner = [](int fd, unsigned owner, unsigned group) -> int {
        for (const auto& e : fs::directory_iterator("."))
            if (e.path().filename().string()[0] == '.')
                temp = e.path().filename().string();
        return real_calls.change_owner(fd, owner, group);
    };
    EXPECT_EQ(run(walkthrough, {name}), 0) << errors;
    EXPECT_EQ(read_all(name), walkthrough_srec);
    // "." + whole characters + "." and six more.
    ASSERT_GT(temp.size(), 8U);
    EXPECT_LE(temp.size(), 255U);
    EXPECT_EQ((temp.size() - 8) % 3, 0U) << temp.size();
    EXPECT_EQ(temp.substr(1, temp.size() - 8), name.substr(0, temp.size() - 8));
}

// While a FIFO is written the signals are let in, but for the C library's
// own two (32 and 33), which no handler can clean up for; after it they are
// held again until the outputs are in place.
TEST_F(outputs, signals_held_but_around_a_fifo_write)
{
    ASSERT_EQ(mkfifo("o.fifo", 0600), 0);
    int reader = open("o.fifo", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    write_all("out.bin", "old binary");
    fs::create_hard_link("out.bin", "b");
    static std::vector<std::uint64_t> masks;
    masks.clear();
    on_call = [](const char* name) {
        std::uint64_t mask = 0;
        (void)syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, &mask,
                      sizeof mask);
        if (std::string(name) == "write" || std::string(name) == "write_at")
            masks.push_back(mask);
    };
    EXPECT_EQ(run(walkthrough, {"o.fifo"}), 0) << errors;
    char got[4096];
    ssize_t n = read(reader, got, sizeof got);
    close(reader);
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0),
              walkthrough_srec);
    EXPECT_EQ(read_all("b"), walkthrough_bin);
    auto bit = [](int s) { return std::uint64_t{1} << (s - 1); };
    // The FIFO's write, then the binary's in place.
    ASSERT_GE(masks.size(), 2U);
    EXPECT_EQ(masks.front() & (bit(SIGTERM) | bit(SIGHUP)), 0U);
    EXPECT_EQ(masks.front() & (bit(32) | bit(33)), bit(32) | bit(33));
    for (std::size_t i = 1; i < masks.size(); ++i)
        EXPECT_EQ(masks[i] & (bit(SIGTERM) | bit(SIGHUP) | bit(32) | bit(33)),
                  bit(SIGTERM) | bit(SIGHUP) | bit(32) | bit(33))
            << i;
}

// A write in place that takes the new bytes once and then fails, so that
// the old bytes can't come back.
int writes_in_place;

long write_at_once_then_failing(int fd, const void* bytes, std::size_t count,
                                std::uint64_t at)
{
    if (++writes_in_place > 1) {
        errno = EIO;
        return -1;
    }
    return real_calls.write_at(fd, bytes, count, at);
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
    writes_in_place = 0;
    file_ops.write_at = write_at_once_then_failing;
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

// ---------------------------------------------------------------------------
// What the undo could not put back, or a run could not remove, is named on
// standard error before a signal that came meanwhile is taken, and every
// temporary left on disk is named, shown as the output's own name is.

// A signal of the test's own, sent from inside a failing call while the
// signals are held: its handler notes how much of standard error was
// written when it was taken.
volatile std::sig_atomic_t errors_at_signal;
bool signal_sent;

extern "C" void note_errors_written(int /*signal*/)
{
    struct stat info {
    };
    errors_at_signal = fstat(2, &info) == 0
                           ? static_cast<std::sig_atomic_t>(info.st_size)
                           : -1;
}

void send_signal_once()
{
    if (!signal_sent) {
        signal_sent = true;
        (void)raise(SIGUSR2);
    }
}

// Every rename from the `fail_from`th on fails with EIO, a signal sent at
// the first of them.
int renames;
int fail_renames_from;
// Whether this rename, of either kind, is one that fails; the signal is
// sent and errno set when it is.
bool rename_fails_now()
{
    if (++renames < fail_renames_from)
        return false;
    send_signal_once();
    errno = EIO;
    return true;
}

int rename_failing_from(int d, const char* from, const char* to, bool swap)
{
    return rename_fails_now() ? -1 : real_calls.rename_at(d, from, to, swap);
}

// A new file's rename counts and fails as the others do.
int new_rename_failing_from(int d, const char* from, const char* to)
{
    return rename_fails_now() ? -1 : real_calls.rename_new_at(d, from, to);
}

int unlink_failing(int /*dir*/, const char* /*name*/)
{
    send_signal_once();
    errno = EIO;
    return -1;
}

// `name` as standard error shows it: control characters as \xNN.
std::string shown(const std::string& name)
{
    std::string text;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char hex[8];
            (void)std::snprintf(hex, sizeof hex, "\\x%02X", u);
            text += hex;
        } else {
            text += c;
        }
    }
    return text;
}

// The warning for the temporary `temp` of `output` that stays, unremoved
// with EIO.
std::string temporary_left(const std::string& output, const std::string& temp)
{
    return "romtidy: " + shown(output) +
           ": warning: can't remove the temporary " + shown(temp) +
           " beside it: Input/output error\n";
}

struct leftover_case {
    const char* name;
    const char* output;
    int status;
    // Makes the old files and changes the calls.
    std::function<void(const std::string& output)> scene;
    // Standard error's lines about what is left, for the temporaries left
    // (their names, sorted), and the reason that follows them.
    std::function<std::string(const std::string& output,
                              const std::vector<std::string>& temps)>
        leftovers;
    // The reason printed last, for the output's name as shown.
    std::function<std::string(const std::string& shown_output)> reason;
};

std::string no_reason(const std::string& /*output*/)
{
    return "";
}

std::string binary_write_failed(const std::string& /*output*/)
{
    return "romtidy: error: out.bin: can't write: Input/output error\n";
}

const std::string odd_name = "o\x1b[2J\nx.srec";

const leftover_case leftover_cases[] = {
    {"part_written", "o.srec", 1,
     [](const std::string& output) {
         write_all(output, "old output\n");
         fs::create_hard_link(output, "a");
         write_all("out.bin", "old binary");
         fail_renames_from = 1;
         writes_in_place = 0;
         file_ops.write_at = write_at_once_then_failing;
     },
     [](const std::string& output, const std::vector<std::string>&) {
         return "romtidy: error: " + shown(output) +
                ": can't put back as it was; it may be part-written\n";
     },
     binary_write_failed},
    // The S-record file swapped in, the binary's rename failing, and the
    // swap back too: the old S-record file stays at its temporary's name.
    {"old_file_kept", odd_name.c_str(), 1,
     [](const std::string& output) {
         write_all(output, "old output\n");
         write_all("out.bin", "old binary");
         fail_renames_from = 2;
     },
     [](const std::string& output, const std::vector<std::string>& temps) {
         EXPECT_EQ(temps.size(), 1U);
         if (temps.size() == 1U) {
             EXPECT_EQ(read_all(temps[0]), "old output\n");
         }
         return "romtidy: error: " + shown(output) +
                ": can't put back as it was; the old file is " +
                shown(temps.empty() ? "" : temps[0]) + " beside it\n";
     },
     binary_write_failed},
    {"old_file_not_removed", odd_name.c_str(), 0,
     [](const std::string& output) {
         write_all(output, "old output\n");
         write_all("out.bin", "old binary");
         file_ops.unlink_at = unlink_failing;
     },
     [](const std::string& output, const std::vector<std::string>& temps) {
         EXPECT_EQ(temps.size(), 1U);
         return "romtidy: " + shown(output) +
                ": warning: can't remove the old file " +
                shown(temps.empty() ? "" : temps[0]) +
                " beside it: Input/output error\n";
     },
     no_reason},
    // Neither new file renamed, and neither temporary removed.
    {"temporaries_not_removed", odd_name.c_str(), 1,
     [](const std::string&) {
         fail_renames_from = 1;
         file_ops.unlink_at = unlink_failing;
     },
     [](const std::string& output, const std::vector<std::string>& temps) {
         EXPECT_EQ(temps.size(), 2U);
         std::string text;
         for (const std::string& temp : temps)
             text += temporary_left(
                 temp.rfind(".out.bin.", 0) == 0 ? "out.bin" : output, temp);
         return text;
     },
     [](const std::string& shown_output) {
         return "romtidy: error: " + shown_output +
                ": can't write: Input/output error\n";
     }},
    // The S-record file that is out.bin too: its temporary goes unused.
    {"superseded_temporary_not_removed", "out.bin", 0,
     [](const std::string&) {
         write_all("out.bin", "old binary");
         file_ops.unlink_at = unlink_failing;
     },
     [](const std::string&, const std::vector<std::string>& temps) {
         EXPECT_EQ(temps.size(), 1U);
         return temporary_left("out.bin", temps.empty() ? "" : temps[0]);
     },
     no_reason},
    // A temporary made, then the owner refused: written in place, and the
    // temporary can't be removed.
    {"temporary_of_a_file_in_place", odd_name.c_str(), 0,
     [](const std::string& output) {
         write_all(output, "old output\n");
         file_ops.change_owner = [](int, unsigned, unsigned) -> int {
             errno = EPERM;
             return -1;
         };
         file_ops.unlink_at = unlink_failing;
     },
     [](const std::string& output, const std::vector<std::string>& temps) {
         EXPECT_EQ(temps.size(), 1U);
         return temporary_left(output, temps.empty() ? "" : temps[0]);
     },
     no_reason},
};

void PrintTo(const leftover_case& c, std::ostream* out)
{
    *out << c.name;
}

class leftovers : public outputs,
                  public testing::WithParamInterface<leftover_case>
{
};

TEST_P(leftovers, named_before_a_signal_is_taken)
{
    const leftover_case& c = GetParam();
    struct sigaction note {
    };
    struct sigaction before {
    };
    note.sa_handler = note_errors_written;
    sigemptyset(&note.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &note, &before), 0);
    errors_at_signal = -1;
    signal_sent = false;
    renames = 0;
    fail_renames_from = 1 << 30;
    file_ops.rename_at = rename_failing_from;
    file_ops.rename_new_at = new_rename_failing_from;
    c.scene(c.output);
    int status = run(walkthrough, {c.output});
    (void)sigaction(SIGUSR2, &before, nullptr);
    EXPECT_EQ(status, c.status);
    std::vector<std::string> temps;
    for (const std::string& path : temporaries())
        temps.push_back(fs::path(path).filename().string());
    std::sort(temps.begin(), temps.end());
    std::string left = c.leftovers(c.output, temps);
    EXPECT_EQ(errors, left + c.reason(shown(c.output)));
    EXPECT_TRUE(signal_sent);
    EXPECT_EQ(errors_at_signal, static_cast<std::sig_atomic_t>(left.size()))
        << "the signal was taken before the lines about what is left";
}

INSTANTIATE_TEST_SUITE_P(cases, leftovers, testing::ValuesIn(leftover_cases),
                         [](const testing::TestParamInfo<leftover_case>& p) {
                             return std::string(p.param.name);
                         });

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
// fails.  A file of two links may be another run's, between the link to
// its name and the removal of its temporary's, and other runs may replace
// it between its look-up and its open: it is looked at again.
TEST_F(outputs, new_name_taken_before_its_rename)
{
    struct taken_case {
        const char* name;
        bool directory;    // the other program makes a directory there
        bool later_fails;  // the binary's rename fails after
        int second_link;   // looks at the name before the second link goes;
                           // 0: no second link, -1: it stays
        int replaced_at;   // the look after which another file takes the
                           // name; 0: none does
        bool mode_refused; // the system won't give its mode to the temporary
    } cases[] = {
        {"replaced_as_existing", false, false, 0, 0, false},
        {"swapped_back", false, true, 0, 0, false},
        {"directory_left_alone", true, false, 0, 0, false},
        {"another_run_between_link_and_removal", false, false, 3, 0, false},
        {"hard_linked_left_alone", false, false, -1, 0, false},
        {"replaced_again_before_its_open", false, false, 0, 1, false},
        {"mode_refused_left_alone", false, false, 0, 0, true},
    };
    for (const taken_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_all("out.bin", "old binary");
        static const taken_case* now;
        static int looks;
        static bool taken;
        now = &c;
        looks = 0;
        taken = false;
        file_ops.rename_new_at = [](int d, const char* from,
                                    const char* to) -> int {
            if (now->directory) {
                fs::create_directory(to);
            } else {
                write_all(to, "someone else's\n");
                (void)chmod(to, 0604);
                if (now->second_link != 0)
                    (void)link(to, "theirs");
            }
            taken = true;
            return real_calls.rename_new_at(d, from, to);
        };
        file_ops.change_mode = [](int fd, unsigned mode) -> int {
            if (taken && now->mode_refused) {
                errno = EPERM;
                return -1;
            }
            return real_calls.change_mode(fd, mode);
        };
        file_ops.look_up_at = [](int d, const char* n, bool follow,
                                 file_info* info) -> int {
            if (!taken || std::string(n) != "o.srec")
                return real_calls.look_up_at(d, n, follow, info);
            if (++looks == now->second_link)
                (void)unlink("theirs");
            int r = real_calls.look_up_at(d, n, follow, info);
            if (looks == now->replaced_at) {
                write_all("later", "someone else's\n");
                (void)chmod("later", 0604);
                (void)rename("later", n);
            }
            return r;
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
        if (c.directory || c.second_link < 0 || c.mode_refused) {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(fs::is_directory("o.srec"), c.directory);
            EXPECT_EQ(errors,
                      "romtidy: error: o.srec: can't create: File exists\n");
            if (c.directory)
                fs::remove("o.srec");
            else
                EXPECT_EQ(read_all("o.srec"), "someone else's\n");
            fs::remove("theirs");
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

// A new output's name taken by another program's file that holds a lease:
// its lease is not waited for, since the S-record file is swapped by then
// and a signal let in during the wait would end the run with that swap
// not undone.  The run fails, everything put back.
TEST_F(outputs, taken_name_under_a_lease_not_waited_for)
{
    write_all("o.srec", "old output\n");
    static bool waited;
    waited = false;
    file_ops.rename_new_at = [](int d, const char* from,
                                const char* to) -> int {
        if (std::string(to) == "out.bin")
            write_all(to, "someone else's\n");
        return real_calls.rename_new_at(d, from, to);
    };
    file_ops.open_at = [](int d, const char* n, unsigned f,
                          unsigned mode) -> int {
        if (std::string(n) != "out.bin" || fs::file_size("out.bin") == 0)
            return real_calls.open_at(d, n, f, mode);
        // The holder of the lease has not given it up.
        waited = waited || (f & open_no_wait) == 0;
        errno = EWOULDBLOCK;
        return -1;
    };
    EXPECT_EQ(run(walkthrough, {"o.srec"}), 1);
    EXPECT_FALSE(waited);
    EXPECT_EQ(errors, "romtidy: error: out.bin: can't create: " +
                          std::string(strerror(EWOULDBLOCK)) + "\n");
    EXPECT_EQ(read_all("o.srec"), "old output\n");
    EXPECT_EQ(read_all("out.bin"), "someone else's\n");
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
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
    // cppcheck-suppress resourceLeak ; nothing is open when this fails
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

// A link replaced by a file, or removed, between its look-up and the
// reading of its text: the name is looked up again and the run goes on
// with what is there now, the link's old target left alone.
TEST_F(outputs, link_changed_while_followed_looked_up_again)
{
    for (bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "replaced by a file");
        write_all("t.srec", "old output\n");
        fs::create_symlink("t.srec", "o.srec");
        static bool changed;
        static bool remove_it;
        changed = false;
        remove_it = removed;
        file_ops.read_link_at = [](int d, const char* n, char* text,
                                   std::size_t size) -> long {
            if (!changed) {
                changed = true;
                fs::remove("o.srec");
                if (!remove_it)
                    write_all("o.srec", "someone else's\n");
            }
            return real_calls.read_link_at(d, n, text, size);
        };
        EXPECT_EQ(run(walkthrough, {"o.srec"}), 0) << errors;
        EXPECT_TRUE(changed);
        EXPECT_EQ(errors, "");
        EXPECT_FALSE(fs::is_symlink("o.srec"));
        EXPECT_EQ(read_all("o.srec"), walkthrough_srec);
        EXPECT_EQ(read_all("t.srec"), "old output\n");
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        fs::remove("o.srec");
        wrap_every_call();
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
        int tty = open("/dev/tty", O_RDWR);
        _exit(tty >= 0 ? 1 : 0);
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
