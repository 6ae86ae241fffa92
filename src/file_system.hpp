// What the output files ask of the file system: each question answered as
// the system would answer a plain open by the same user, so that the tool
// replaces only what such an open would write.
#ifndef ROMTIDY_FILE_SYSTEM_HPP
#define ROMTIDY_FILE_SYSTEM_HPP

#include <cstddef>
#include <sys/stat.h>

constexpr std::size_t path_capacity = 4096;

bool is_regular(const struct stat& info);
bool is_directory(const struct stat& info);
// Whether `info` is the file that standard output goes to.
bool is_console_file(const struct stat& info);

// The file that renaming into place at `name` replaces, in `target`: the
// end of its symbolic links (a dangling one's target too), so that a link
// stays a link.  `found` is what stat found at `name`, or nullptr when
// nothing is there.  False with errno set when it can't be resolved, and
// EAGAIN when the name no longer leads to `found`.
bool resolve_target(const char* name, char* target, const struct stat* found);

// Whether the user may open the existing file `name` (`info`) for writing,
// through every link on the way, as a plain open would; errno set when not,
// EAGAIN when the name no longer leads to `info`.
bool may_write(const char* name, const struct stat& info);

// Whether the existing `target` (`info`) is to be written where it stands
// instead of replaced: a mount point, which no rename can replace; a file
// whose owner a replacement could not keep; a file with other names (hard
// links); a file in a directory that takes no renames.  A plain open
// writes each of them in place.
bool stays_in_place(const char* target, const struct stat& info);

// Whether a new file may be put in place at `target` by a rename: not in a
// directory that takes no renames (append-only); errno set when not.
bool directory_takes_renames(const char* target);

// Whether a plain create-or-truncate open may write the existing `target`
// (`info`) where it stands: in a sticky world-writable directory the
// system's fs.protected_regular refuses another user's file; errno set when
// not.
bool may_open_in_its_directory(const char* target, const struct stat& info);

// Creates `temp`, whose last six characters are replaced until the name is
// free; the descriptor, or -1 with errno set.  A file that replaces another
// is made private until it has that file's attributes; a new one gets what
// a plain open would give it (0666 less the umask, or a default ACL).
int create_temp_file(char* temp, bool replacing);

// Gives the new file `fd` the permission bits, owner, group and extended
// attributes (ACLs among them) of the file at `old_path`; false when the
// user may not give it all of them, and the old file is then to be written
// in place.
bool keep_attributes(int fd, const char* old_path, const struct stat& old);

// Renames `from` over `to`; false with errno set.
bool replace_file(const char* from, const char* to);

// Opens the existing `name` to be written in place, without truncating it,
// with room for `size` bytes taken first, so that a full disk (or a
// file-size limit) fails here and leaves the file as it was; -1 with errno
// set.
int open_in_place(const char* name, std::size_t size);
// Cuts the file written in place to `size` bytes; 0, or the reason.
int cut_to_size(int fd, std::size_t size);

#endif
