// The worker of romtidy.html, linked after the WebAssembly module of
// src/page_shell.cpp (--post-js), so that it sees the module's FS, WORKERFS
// and heap.  The page starts it from a Blob of the module's text and sends
// it one run at a time: {file, output, alternate}.  The chosen File is
// mounted with WORKERFS and read block by block as the tool asks for it,
// the progress posted as it goes; standard output and standard error reach
// devices of their own as raw bytes, the first few MiB of each kept; the
// outputs' bytes come from the shell's putter.  When the run ends the
// worker posts its status, the streams, the outputs and the image with
// every cell's facts, and the file line of each of the console's first
// warning blocks.

var page_held_bytes = 4 * 1024 * 1024;

// A standard stream's bytes: the first page_held_bytes kept, all counted.
function page_stream() {
  return {bytes: new Uint8Array(page_held_bytes), held: 0, total: 0};
}
var page_streams = {1: page_stream(), 2: page_stream()};

function page_take(stream, buffer, offset, length) {
  var room = page_held_bytes - stream.held;
  var kept = length < room ? length : room;
  if (kept > 0) {
    stream.bytes.set(new Uint8Array(buffer.buffer, buffer.byteOffset + offset,
                                    kept), stream.held);
    stream.held += kept;
  }
  stream.total += length;
}

// The outputs, as the shell's putter hands them over.
var page_outputs = {
  list: [],
  begin: function (slot, name, size) {
    page_outputs.list[slot] = {name: name, bytes: new Uint8Array(size), at: 0};
    page_outputs.current = page_outputs.list[slot];
  },
  piece: function (pointer, length) {
    var output = page_outputs.current;
    output.bytes.set(HEAPU8.subarray(pointer, pointer + length), output.at);
    output.at += length;
  }
};

// Bytes of the input read so far, posted every 50 ms or every 4 MiB,
// whichever comes first.
function page_new_progress(size) {
  return {read: 0, size: size, posted: 0, posted_read: 0};
}
var page_progress = page_new_progress(0);

function page_post_progress(last) {
  var now = Date.now();
  if (!last && now - page_progress.posted < 50 &&
      page_progress.read - page_progress.posted_read < (4 << 20))
    return;
  page_progress.posted = now;
  page_progress.posted_read = page_progress.read;
  postMessage({type: 'progress', read: page_progress.read,
               size: page_progress.size});
}

// The reader asks for a block at a time, and a read of the File costs
// about as much whatever its size: read a block at a time, a 64 MiB input
// took 5 s here.  So the File is read page_ahead_bytes at a time, the only
// copy of its bytes beside the reader's block, and handed out from there.
var page_ahead_bytes = 16 * 1024 * 1024;
function page_no_ahead() {
  return {file: null, start: 0, bytes: new Uint8Array(0)};
}
var page_ahead = page_no_ahead();

function page_read(stream, buffer, offset, length, position) {
  var file = stream.node.contents;
  if (position >= file.size)
    return 0;
  var end = page_ahead.start + page_ahead.bytes.length;
  if (page_ahead.file !== file || position < page_ahead.start ||
      position >= end || (position + length > end && end < file.size)) {
    var last = Math.min(file.size, position + Math.max(length,
                                                       page_ahead_bytes));
    page_ahead.bytes = new Uint8Array(
        WORKERFS.reader.readAsArrayBuffer(file.slice(position, last)));
    page_ahead.start = position;
    page_ahead.file = file;
  }
  var from = position - page_ahead.start;
  var got = Math.min(length, page_ahead.bytes.length - from);
  buffer.set(page_ahead.bytes.subarray(from, from + got), offset);
  page_progress.read += got;
  page_post_progress(false);
  return got;
}

function page_devices() {
  // Each standard stream a device of its own, which takes its writes as
  // bytes, whole, where the default ones decode them as UTF-8.
  [1, 2].forEach(function (fd) {
    var device = FS.makedev(64, fd);
    FS.registerDevice(device, {
      open: function () {},
      close: function () {},
      read: function () { return 0; },
      write: function (stream, buffer, offset, length) {
        page_take(page_streams[fd], buffer, offset, length);
        return length;
      }
    });
    FS.mkdev('/dev/page' + fd, device);
  });
  FS.close(FS.streams[1]);
  FS.close(FS.streams[2]);
  if (FS.open('/dev/page1', 1).fd !== 1 || FS.open('/dev/page2', 1).fd !== 2)
    throw new Error('standard streams not where they belong');
  WORKERFS.stream_ops.read = page_read;
  FS.mkdir('/input');
}

function page_copy(pointer, count, kind) {
  var bytes = kind.BYTES_PER_ELEMENT;
  return new kind(HEAPU8.slice(pointer, pointer + count * bytes).buffer);
}

function page_run(request) {
  page_streams = {1: page_stream(), 2: page_stream()};
  page_outputs.list = [];
  page_progress = page_new_progress(request.file.size);
  page_post_progress(true);
  FS.mount(WORKERFS, {files: [request.file]}, '/input');
  FS.chdir('/input');
  var status;
  try {
    status = ccall('page_run', 'number', ['string', 'string', 'number'],
                   [request.file.name, request.output,
                    request.alternate ? 1 : 0]);
  } finally {
    FS.chdir('/');
    FS.unmount('/input');
    page_ahead = page_no_ahead();
  }
  page_post_progress(true);
  var size = _page_image_size();
  var result = {
    type: 'done',
    status: status,
    stdout: page_streams[1].bytes.slice(0, page_streams[1].held),
    stdout_total: page_streams[1].total,
    stderr: page_streams[2].bytes.slice(0, page_streams[2].held),
    stderr_total: page_streams[2].total,
    outputs: status === 0 ? page_outputs.list.map(function (output) {
      return {name: output.name, bytes: output.bytes.slice(0, output.at)};
    }) : [],
    image: page_copy(_page_image(), size, Uint8Array),
    refused: page_copy(_page_refused(), size, Uint32Array),
    first_refusing: page_copy(_page_first_refusing(), size, Uint32Array),
    last_refusing: page_copy(_page_last_refusing(), size, Uint32Array),
    stored_lines: page_copy(_page_stored_lines(), size, Uint32Array),
    patched: page_copy(_page_patched(), size, Uint8Array),
    dropped: _page_dropped(),
    block_lines: page_copy(_page_block_lines(), _page_block_lines_count(),
                           Float64Array),
    low: _page_low_address(),
    high: _page_high_address()
  };
  var moved = [result.stdout.buffer, result.stderr.buffer, result.image.buffer,
               result.refused.buffer, result.first_refusing.buffer,
               result.last_refusing.buffer, result.stored_lines.buffer,
               result.patched.buffer, result.block_lines.buffer];
  result.outputs.forEach(function (output) { moved.push(output.bytes.buffer); });
  postMessage(result, moved);
}

// The tool's constants that the page names, from the module, so that no
// rule of the tool is written in the page.
function page_rules() {
  var rules = page_copy(_page_rules(), 9, Uint32Array);
  return {last_cell: rules[0], erased: rules[1],
          patch_values: [rules[2], rules[3]], patched_byte: rules[4],
          pattern: Array.prototype.slice.call(rules, 5, 9)};
}

function page_ready() {
  page_devices();
  self.onmessage = function (event) {
    try {
      page_run(event.data);
    } catch (e) {
      // A File that changed on disk since it was chosen can no longer be
      // read (NotReadableError, NotFoundError once it is gone): the page
      // asks for it to be chosen again.
      postMessage({type: 'failed', name: String(e && e.name),
                   reason: String(e && e.stack || e)});
    }
  };
  postMessage({type: 'ready', rules: page_rules()});
}

if (runtimeInitialized)
  page_ready();
else
  Module['onRuntimeInitialized'] = page_ready;
