// The start of romtidy.js, the WebAssembly build of romtidy that node runs
// (linked in ahead of the program with --pre-js).  The program sees what it
// would see as a process of its own: the environment that node was given
// and no other variables, argv[0] as the command line gave it, and each
// standard stream as a terminal only when it is one.
(function () {
  var fs = require('fs');
  var tty = require('tty');

  // node makes the script's path absolute in process.argv; the command line
  // itself holds it as it was given, just before the arguments.
  try {
    var words = fs.readFileSync('/proc/self/cmdline').toString('utf8')
                  .split('\0');
    words.pop();
    var given = words[words.length - (process.argv.length - 1)];
    if (typeof given === 'string')
      Module['thisProgram'] = given;
  } catch (e) {
    // No /proc: node's absolute path stands.
  }

  Module['preRun'] = [].concat(Module['preRun'] || [], function () {
    // The defaults of a web page (USER=web_user, LANG=C.UTF-8 and the like)
    // are dropped; each value goes in byte for byte.
    ['USER', 'LOGNAME', 'PATH', 'PWD', 'HOME', 'LANG', '_'].forEach(
        function (name) { ENV[name] = undefined; });
    Object.keys(process.env).forEach(function (name) {
      ENV[name] = Buffer.from(process.env[name], 'utf8').toString('latin1');
    });
  });

  Module['onRuntimeInitialized'] = function () {
    // Every standard stream counts as a terminal otherwise.
    for (var fd = 0; fd < 3; fd++)
      if (FS.streams[fd])
        FS.streams[fd].tty = tty.isatty(fd);
    // At exit the streams are flushed, but the process's descriptors 0 to 2
    // stay open until it has ended, as a native program's do: a terminal
    // whose other end saw them closed first would end the process by
    // SIGHUP before its exit status is set.
    var quit = FS.quit;
    FS.quit = function () {
      for (var fd = 0; fd < 3; fd++)
        FS.streams[fd] = null;
      quit();
    };
  };
})();
