// The input side of romtidy.html's worker, linked into the page's module
// with --js-library (web/worker.js is the rest of the worker).  The tool
// reads its input with plain reads; in the page the File behind them is
// read by the browser in slices, ahead of the run, while the run works on
// the slice before.  A read whose bytes have not arrived yet suspends the
// run (Asyncify) until they have, so that the worker's thread is free to
// take them in; a read of bytes already there goes straight through.
mergeInto(LibraryManager.library, {
  fd_read__deps: ['$SYSCALLS', '$Asyncify'],
  fd_read__sig: 'iiiii',
  fd_read: function (fd, iov, iovcnt, pnum) {
    var stream = SYSCALLS.getStreamFromFD(fd);
    var read = function () {
      HEAP32[pnum >> 2] = SYSCALLS.doReadv(stream, iov, iovcnt);
      return 0;
    };
    // The call again as the run resumes (Asyncify rewinding) must reach
    // handleSleep, which hands back what the read gave.
    var waiting = Asyncify.state === Asyncify.State.Normal
                      ? page_input_waiting(stream) : true;
    if (!waiting)
      return read();
    // The run goes on inside wake_up, to its next wait or its end: what
    // goes wrong there is the run's failure.
    return Asyncify.handleSleep(function (wake_up) {
      waiting.then(function () { wake_up(read()); })
          .catch(page_input_failed);
    });
  }
});
