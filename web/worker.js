// The worker of romtidy.html, linked after the WebAssembly module of
// src/page_shell.cpp (--post-js), so that it sees the module's FS, WORKERFS
// and heap.  The page starts it from a Blob of the module's text and sends
// it one run at a time: {file, output, alternate}.  The chosen File is
// mounted with WORKERFS and read in slices ahead of the tool, which reads
// them as it goes (web/worker_input.js), the progress posted as it goes;
// standard output and standard error reach devices of their own as raw bytes, the first few MiB of each kept; the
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

// The File is read in slices, page_slices_ahead of them asked for at once
// (the browser reads them side by side, and on while the run works), each
// slice dropped once the tool has read past it: so the memory the input
// takes is the same whatever its size.  A read of the File costs about as
// much whatever its size, so a slice is large; but the run waits for the
// first slice whole, so the first few are small (1, 2 and 4 MiB) and the
// run starts on the first megabyte while the rest is read.  The reads are
// short at a slice's end, and the tool reads on.
var page_slice_bytes = 8 * 1024 * 1024;
var page_first_slice_bytes = 1024 * 1024;
var page_small_slices = 3;
var page_slices_ahead = 5;

// Where slice `index` starts in the File, and the slice that holds
// `position`.
function page_slice_start(index) {
  var small = Math.min(index, page_small_slices);
  return (Math.pow(2, small) - 1) * page_first_slice_bytes +
         (index - small) * page_slice_bytes;
}

function page_slice_at(position) {
  var small_end = page_slice_start(page_small_slices);
  if (position >= small_end)
    return page_small_slices +
           Math.floor((position - small_end) / page_slice_bytes);
  var index = 0;
  while (page_slice_start(index + 1) <= position)
    ++index;
  return index;
}

// Each run's input has a number of its own, so that a slice asked for by
// a run that is over (one that stopped early) is never taken for the
// next run's slice of the same index.
var page_inputs_begun = 0;
function page_no_input() {
  return {file: null, slices: {}, checked_at: -1, number: ++page_inputs_begun};
}
var page_input = page_no_input();

// The slices are read on threads of their own, by workers of this one,
// slice `index` by reader `index % page_reader_count`.  Read here, a
// slice's bytes would come in on this thread, which the run keeps busy,
// and the reading all but stopped while the run worked; and one thread
// takes the browser's bytes in at about a quarter of the speed the run
// uses them, so there are four.  A reader answers each {file, input,
// index, start, end} with {input, index, buffer}, the buffer moved, not
// copied.
var page_reader_count = 4;
function page_reader_main() {
  onmessage = function (event) {
    var asked = event.data;
    asked.file.slice(asked.start, asked.end).arrayBuffer().then(
        function (buffer) {
          postMessage({input: asked.input, index: asked.index,
                       buffer: buffer}, [buffer]);
        },
        function (e) {
          postMessage({input: asked.input, index: asked.index,
                       name: String(e && e.name),
                       reason: String(e && e.stack || e)});
        });
  };
}
var page_readers = [];

function page_slice_read(event) {
  var answer = event.data;
  var slice = answer.input === page_input.number
                  ? page_input.slices[answer.index] : undefined;
  if (!answer.buffer) {
    var failure = new Error(answer.reason);
    failure.name = answer.name;
    if (slice)
      slice.failed(failure);
    return;
  }
  if (!slice) { // of a run that is over
    page_free(new Uint8Array(answer.buffer));
    return;
  }
  slice.bytes = new Uint8Array(answer.buffer);
  slice.arrive();
}

function page_start_readers() {
  var url = URL.createObjectURL(new Blob(
      ['(' + page_reader_main.toString() + ')();'],
      {type: 'text/javascript'}));
  for (var i = 0; i < page_reader_count; ++i) {
    var reader = new Worker(url);
    reader.onmessage = page_slice_read;
    page_readers.push(reader);
  }
}

// The slice `index` of the input, asked for if it has not been.
function page_slice(file, index) {
  if (page_input.file !== file) {
    page_end_input();
    page_input.file = file;
  }
  var slice = page_input.slices[index];
  if (!slice) {
    var start = page_slice_start(index);
    slice = {bytes: null, arrived: null, arrive: null, failed: null};
    slice.arrived = new Promise(function (resolve, reject) {
      slice.arrive = resolve;
      slice.failed = reject;
    });
    // One not waited for yet may fail unheard; the run hears of it when it
    // comes to the slice.
    slice.arrived.catch(function () {});
    page_input.slices[index] = slice;
    page_readers[index % page_reader_count].postMessage(
        {file: file, input: page_input.number, index: index, start: start,
         end: Math.min(file.size, page_slice_start(index + 1))});
  }
  return slice;
}

// A slice's bytes go the moment the tool is past them: a buffer of the
// browser's that is merely unreferenced stays until a collection, and the
// worker grew by most of a 512 MiB input so.  Moved into a message to a
// port that is closed, a buffer is thrown away at once.
var page_drain = new MessageChannel();
page_drain.port2.close();
function page_free(bytes) {
  if (bytes)
    page_drain.port1.postMessage(null, [bytes.buffer]);
}

function page_drop_slice(key) {
  page_free(page_input.slices[key].bytes);
  delete page_input.slices[key];
}

// The input of a run that is over: its slices freed, and those still on
// their way freed as they arrive.
function page_end_input() {
  Object.keys(page_input.slices).forEach(page_drop_slice);
  page_input = page_no_input();
}

// Called before each read of the input: the slices from the one that
// holds the stream's position on asked for, those before it dropped; a
// promise of the first one's bytes when they have not arrived yet.
function page_input_waiting(stream) {
  if (stream.stream_ops !== WORKERFS.stream_ops)
    return null;
  var file = stream.node.contents;
  if (stream.position >= file.size)
    return null;
  var index = page_slice_at(stream.position);
  var last = page_slice_at(file.size - 1);
  for (var ahead = index; ahead <= Math.min(last, index + page_slices_ahead - 1);
       ++ahead)
    page_slice(file, ahead);
  Object.keys(page_input.slices).forEach(function (key) {
    if (Number(key) < index)
      page_drop_slice(key);
  });
  page_input.checked_at = stream.position;
  var slice = page_input.slices[index];
  return slice.bytes ? null : slice.arrived;
}

// A File that can no longer be read ends the run: the page hears why.
function page_input_failed(e) {
  page_end_input();
  page_failed(e);
}

function page_read(stream, buffer, offset, length, position) {
  var file = stream.node.contents;
  if (position >= file.size)
    return 0;
  var index = page_slice_at(position);
  var slice = page_slice(file, index);
  if (!slice.bytes) {
    // The second part of a read that page_input_waiting let through,
    // past the end of its slice: a short read, and the tool reads on.
    // The first part of a read always has its bytes, or the tool would
    // take the short read for the end of the file.
    if (position === page_input.checked_at)
      throw new Error('page_read: the input slice has not arrived');
    return 0;
  }
  var from = position - page_slice_start(index);
  var got = Math.min(length, slice.bytes.length - from);
  buffer.set(slice.bytes.subarray(from, from + got), offset);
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

async function page_run(request) {
  page_streams = {1: page_stream(), 2: page_stream()};
  page_outputs.list = [];
  page_progress = page_new_progress(request.file.size);
  page_post_progress(true);
  FS.mount(WORKERFS, {files: [request.file]}, '/input');
  FS.chdir('/input');
  var status;
  try {
    // A run whose reads wait for the input's slices ends later, in a
    // promise.
    status = await ccall('page_run', 'number', ['string', 'string', 'number'],
                         [request.file.name, request.output,
                          request.alternate ? 1 : 0], {async: true});
  } finally {
    FS.chdir('/');
    FS.unmount('/input');
    page_end_input();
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

// A run that could not end: the page starts another worker.  A File that
// changed on disk since it was chosen can no longer be read
// (NotReadableError, NotFoundError once it is gone): the page asks for it
// to be chosen again.
function page_failed(e) {
  postMessage({type: 'failed', name: String(e && e.name),
               reason: String(e && e.stack || e)});
}

function page_ready() {
  page_devices();
  page_start_readers();
  self.onmessage = function (event) {
    page_run(event.data).catch(page_failed);
  };
  postMessage({type: 'ready', rules: page_rules()});
}

if (runtimeInitialized)
  page_ready();
else
  Module['onRuntimeInitialized'] = page_ready;
