// The file calls of the WebAssembly build (src/file_calls_node.cpp), linked in
// with --js-library.  Each is the system call of the same name made through
// node's fs module, on the system's own descriptors, and answers as the
// C library would: the result, or minus the C library's errno.
//
// node has no *at calls: on Linux a name in a directory is taken through
// /proc/self/fd/N/, which the system resolves from the directory's
// descriptor as openat would (a path of any length whose directory opens);
// elsewhere it is the directory's path, a slash and the name.
mergeInto(LibraryManager.library, {
  $romtidy_files__deps: ['$ERRNO_CODES'],
  $romtidy_files: {
    linux: function () {
      return process.platform === 'linux';
    },
    // The path each directory was opened by, where there is no /proc.
    paths: {},

    fs: function () {
      return require('fs');
    },

    // The bytes of a NUL-terminated string, as node takes a path.
    bytes: function (pointer) {
      var end = pointer;
      while (HEAPU8[end] !== 0)
        ++end;
      return Buffer.from(HEAPU8.subarray(pointer, end));
    },

    // The path of `name` in the directory `dir` (-100: the current one).
    at: function (dir, name) {
      var bytes = romtidy_files.bytes(name);
      if (dir === -100 || bytes[0] === 0x2f)
        return bytes;
      var prefix = romtidy_files.linux() ? '/proc/self/fd/' + dir + '/'
                                       : romtidy_files.paths[dir] + '/';
      return Buffer.concat([Buffer.from(prefix), bytes]);
    },

    // What `call` returns (0 when it returns nothing), or minus the C
    // library's errno of what it throws: the answer of every call.
    answer: function (call) {
      try {
        var result = call();
        return result === undefined ? 0 : result;
      } catch (e) {
        var code = e && ERRNO_CODES[e.code];
        return -(code || ERRNO_CODES.EIO);
      }
    },

    // Whether `path` (the bytes of a resolved path) is a mount point, as
    // statx's STATX_ATTR_MOUNT_ROOT tells: a file bind-mounted on another.
    mount_point: function (path) {
      if (path === null)
        return false;
      var listed;
      try {
        listed = romtidy_files.fs().readFileSync('/proc/self/mountinfo');
      } catch (e) {
        return false;
      }
      var wanted = path.toString('latin1');
      var lines = listed.toString('latin1').split('\n');
      for (var i = 0; i < lines.length; ++i) {
        var field = lines[i].split(' ')[4];
        if (field === undefined)
          continue;
        // Spaces, tabs, line feeds and backslashes are written \ooo.
        field = field.replace(/\\([0-7]{3})/g, function (all, octal) {
          return String.fromCharCode(parseInt(octal, 8));
        });
        if (field === wanted)
          return true;
      }
      return false;
    },

    // Whether a link in the directory `dir` lies in the system's process
    // file system (/dev/fd/N, /proc/self/fd/N), asked of the directory; a
    // link in the current directory is taken as any other.
    process_link: function (dir) {
      var fs = romtidy_files.fs();
      if (dir === -100 || typeof fs.statfsSync !== 'function')
        return false;
      try {
        var parent = romtidy_files.linux() ? '/proc/self/fd/' + dir + '/'
                                           : romtidy_files.paths[dir] + '/';
        return fs.statfsSync(parent).type === 0x9fa0; // PROC_SUPER_MAGIC
      } catch (e) {
        return false;
      }
    },

    // A look-up into the eight 64-bit fields of `info`: the type and
    // permission bits, device, inode, size, links, owner, group, and bit 0
    // for a mount point, bit 1 for a link of the process file system.
    fill: function (info, s, flags) {
      var fields = [s.mode, s.dev, s.ino, s.size, s.nlink, s.uid, s.gid,
                    BigInt(flags)];
      for (var i = 0; i < fields.length; ++i) {
        var value = BigInt(fields[i]);
        HEAPU32[(info >> 2) + 2 * i] = Number(BigInt.asUintN(32, value));
        HEAPU32[(info >> 2) + 2 * i + 1] = Number(BigInt.asUintN(32, value >> BigInt(32)));
      }
    },

    // The resolved path, or null where it is longer than the system
    // resolves (then no mount point is seen).
    real_path: function (path) {
      try {
        return romtidy_files.fs().realpathSync(path, {encoding: 'buffer'});
      } catch (e) {
        return null;
      }
    },

    is_regular: function (s) {
      return (Number(s.mode) & 0xf000) === 0x8000;
    },
  },

  romtidy_node_open_directory__deps: ['$romtidy_files'],
  romtidy_node_open_directory: function (dir, path) {
    var fs = romtidy_files.fs();
    var bytes = romtidy_files.at(dir, path);
    return romtidy_files.answer(function () {
      // Nothing is read from it: on Linux it needs no right of its own.
      var flags = fs.constants.O_DIRECTORY |
                  (romtidy_files.linux() ? 0x200000 : fs.constants.O_RDONLY);
      var fd = fs.openSync(bytes, flags);
      if (!romtidy_files.linux())
        romtidy_files.paths[fd] = bytes.toString('latin1');
      return fd;
    });
  },

  // `flags` are open_flags of src/file_calls.hpp.
  romtidy_node_open_at__deps: ['$romtidy_files'],
  romtidy_node_open_at: function (dir, name, flags, mode) {
    var fs = romtidy_files.fs();
    var c = fs.constants;
    var host;
    if ((flags & 32) !== 0) {
      host = romtidy_files.linux() ? 0x200000 : c.O_RDONLY; // O_PATH
    } else {
      host = ((flags & 1) !== 0 ? c.O_RDWR : c.O_WRONLY) | c.O_NOCTTY;
      if ((flags & 2) !== 0)
        host |= c.O_CREAT;
      if ((flags & 4) !== 0)
        host |= c.O_EXCL;
      if ((flags & 16) !== 0)
        host |= c.O_NONBLOCK;
    }
    return romtidy_files.answer(function () {
      // node opens every descriptor close-on-exec.
      return fs.openSync(romtidy_files.at(dir, name), host, mode);
    });
  },

  romtidy_node_look_up_at__deps: ['$romtidy_files'],
  romtidy_node_look_up_at: function (dir, name, follow, info) {
    var fs = romtidy_files.fs();
    var path = romtidy_files.at(dir, name);
    return romtidy_files.answer(function () {
      var s = follow ? fs.statSync(path, {bigint: true})
                     : fs.lstatSync(path, {bigint: true});
      var flags = 0;
      if (romtidy_files.is_regular(s) && romtidy_files.mount_point(
              romtidy_files.real_path(path)))
        flags |= 1;
      if (s.isSymbolicLink() && romtidy_files.process_link(dir))
        flags |= 2;
      romtidy_files.fill(info, s, flags);
    });
  },

  romtidy_node_describe__deps: ['$romtidy_files'],
  romtidy_node_describe: function (fd, info) {
    var fs = romtidy_files.fs();
    return romtidy_files.answer(function () {
      var s = fs.fstatSync(fd, {bigint: true});
      var flags = 0;
      if (romtidy_files.linux() && romtidy_files.is_regular(s)) {
        var path;
        try {
          path = fs.readlinkSync('/proc/self/fd/' + fd, {encoding: 'buffer'});
        } catch (e) {
          path = null;
        }
        if (path !== null && romtidy_files.mount_point(path))
          flags |= 1;
      }
      romtidy_files.fill(info, s, flags);
    });
  },

  romtidy_node_read_link_at__deps: ['$romtidy_files'],
  romtidy_node_read_link_at: function (dir, name, text, size) {
    return romtidy_files.answer(function () {
      var link = romtidy_files.fs().readlinkSync(romtidy_files.at(dir, name),
                                                 {encoding: 'buffer'});
      var n = Math.min(link.length, size - 1);
      HEAPU8.set(link.subarray(0, n), text);
      HEAPU8[text + n] = 0;
      return n;
    });
  },

  // `offset` is -1 for the descriptor's own position.
  romtidy_node_write__deps: ['$romtidy_files'],
  romtidy_node_write: function (fd, bytes, count, offset) {
    return romtidy_files.answer(function () {
      return romtidy_files.fs().writeSync(fd, HEAPU8, bytes, count,
                                          offset < 0 ? null : offset);
    });
  },

  romtidy_node_read_at__deps: ['$romtidy_files'],
  romtidy_node_read_at: function (fd, bytes, count, offset) {
    return romtidy_files.answer(function () {
      return romtidy_files.fs().readSync(fd, HEAPU8, bytes, count, offset);
    });
  },

  romtidy_node_truncate__deps: ['$romtidy_files'],
  romtidy_node_truncate: function (fd, size) {
    return romtidy_files.answer(function () {
      romtidy_files.fs().ftruncateSync(fd, size);
    });
  },

  romtidy_node_change_owner__deps: ['$romtidy_files'],
  romtidy_node_change_owner: function (fd, owner, group) {
    return romtidy_files.answer(function () {
      romtidy_files.fs().fchownSync(fd, owner >>> 0, group >>> 0);
    });
  },

  romtidy_node_change_mode__deps: ['$romtidy_files'],
  romtidy_node_change_mode: function (fd, mode) {
    return romtidy_files.answer(function () {
      romtidy_files.fs().fchmodSync(fd, mode);
    });
  },

  romtidy_node_rename_at__deps: ['$romtidy_files'],
  romtidy_node_rename_at: function (dir, from, to) {
    return romtidy_files.answer(function () {
      romtidy_files.fs().renameSync(romtidy_files.at(dir, from),
                                    romtidy_files.at(dir, to));
    });
  },

  romtidy_node_link_at__deps: ['$romtidy_files'],
  romtidy_node_link_at: function (dir, from, to) {
    return romtidy_files.answer(function () {
      romtidy_files.fs().linkSync(romtidy_files.at(dir, from),
                                  romtidy_files.at(dir, to));
    });
  },

  romtidy_node_unlink_at__deps: ['$romtidy_files'],
  romtidy_node_unlink_at: function (dir, name) {
    return romtidy_files.answer(function () {
      romtidy_files.fs().unlinkSync(romtidy_files.at(dir, name));
    });
  },

  romtidy_node_close__deps: ['$romtidy_files'],
  romtidy_node_close: function (fd) {
    return romtidy_files.answer(function () {
      romtidy_files.fs().closeSync(fd);
      delete romtidy_files.paths[fd];
    });
  },
});
