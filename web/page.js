// The script of romtidy.html.  It starts the worker (web/worker.js and the
// tool's WebAssembly module, held as text in the page and started from a
// Blob, since a page opened from disk may load no other file), sends it each
// run, and shows what comes back: the map of the image, each cell's facts,
// the stored ranges, the console and the explanations with links to the
// places they name, a view of the input read lazily from the File, the
// facts of out.bin and the two downloads.  Every text it shows is an
// entry of page_texts (web/texts.js, before this script in the page), in
// the page's language.
'use strict';

var held_limit = 4 * 1024 * 1024;
var rows = 128;
var row_cells = 256;
var cell_pixels = 4;
// What the map shows: from cell `first`, `per_row` cells a row, `side`
// pixels a cell, `shown` rows.  The whole image, or its stored range large.
var whole_view = {first: 0, per_row: row_cells, side: cell_pixels, shown: rows};
var map_view = whole_view;
var states = ['erased', 'stored', 'refused', 'patched'];
// The tool's constants, as the module gives them when the worker is ready.
var rules = null;

function element(id) {
  return document.getElementById(id);
}

var page = {
  worker: null,
  ready: false,
  waiting: null, // a run asked for before the worker was ready
  running: false,
  file: null,
  handle: null, // where the browser gives one: the file, read anew each run
  no_handles: false, // the browser's picker of handles refused to open
  runs: 0, // runs asked for, so that one that waited for its File knows
           // whether another was asked for meanwhile
  result: null,
  focus: 0,
  cell_states: null,
  started: 0,
  // The browser's language if the page speaks it, until the switch
  // changes it; nothing keeps it past the page's life.
  language: page_language(navigator.languages || [navigator.language || '']),
  status: null, // the status line: {key, values, failed, line}
  input_place: null // the place the view of the input shows
};
window.romtidy_page = page;
// For the tests, which read the facts of many cells.
page.set_focus = function (cell) { set_focus(cell); };

// The texts -----------------------------------------------------------------

function say(key, values) {
  return page_text(page.language, key, values);
}

function escaped_html(text) {
  return String(text).replace(/[&<>"]/g, function (c) {
    return {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;'}[c];
  });
}

// An entry's text in `node`, each `code` part as code.
function show_text(node, text) {
  node.textContent = '';
  text.split('`').forEach(function (part, index) {
    if (index % 2 === 0) {
      node.appendChild(document.createTextNode(part));
    } else {
      var code = document.createElement('code');
      code.textContent = part;
      node.appendChild(code);
    }
  });
}

var text_attributes = {
  'data-text-title': 'title',
  'data-text-placeholder': 'placeholder',
  'data-text-label': 'aria-label'
};

// The page in `language`: its labels, and whatever it shows of the last
// run written again.
function set_language(language) {
  page.language = language;
  document.documentElement.lang = language;
  element('language').value = language;
  document.querySelectorAll('[data-text]').forEach(function (node) {
    show_text(node, say(node.dataset.text));
  });
  Object.keys(text_attributes).forEach(function (name) {
    document.querySelectorAll('[' + name + ']').forEach(function (node) {
      node.setAttribute(text_attributes[name], say(node.getAttribute(name)));
    });
  });
  show_rules();
  label_map();
  show_status();
  var bar = element('progress');
  if (bar.dataset.size)
    show_progress(Number(bar.dataset.read), Number(bar.dataset.size),
                  bar.dataset.none === 'yes');
  if (!page.result)
    return;
  show_more(element('console-more'));
  show_more(element('errors-more'));
  show_outputs(page.result);
  draw_legend();
  show_ranges(page.result);
  set_focus(page.focus);
  show_image_note(page.result);
  show_input_title();
}

// The worker --------------------------------------------------------------

var worker_url = URL.createObjectURL(new Blob(
    [element('worker-module').textContent], {type: 'text/javascript'}));

function start_worker() {
  page.ready = false;
  page.worker = new Worker(worker_url);
  page.worker.onmessage = function (event) {
    var message = event.data;
    if (message.type === 'ready') {
      rules = message.rules;
      show_rules();
      page.ready = true;
      if (page.waiting) {
        var request = page.waiting;
        page.waiting = null;
        post_run(request);
      }
    } else if (message.type === 'progress') {
      show_progress(message.read, message.size);
    } else if (message.type === 'done') {
      page.running = false;
      show_result(message);
    } else if (message.type === 'failed') {
      page.running = false;
      end_run();
      // A File that changed on disk, or went, since it was chosen.
      var gone = message.name === 'NotReadableError' ||
                 message.name === 'NotFoundError';
      if (gone)
        set_status('changed_on_disk', {}, true);
      else
        set_status('page_failed', {}, true, message.reason);
      page.worker.terminate();
      start_worker();
    }
  };
  page.worker.onerror = function (event) {
    set_status('worker_failed', {}, true, event.message);
  };
}

function post_run(request) {
  page.running = true;
  page.started = performance.now();
  page.worker.postMessage(request);
}

function output_name() {
  var name = element('output-name').value;
  return name === '' && page.file ? page.file.name : name;
}

function shell_word(word) {
  return /^[A-Za-z0-9_.,:+\/@%=-]+$/.test(word)
             ? word : "'" + word.replace(/'/g, "'\\''") + "'";
}

// The results of the last run go the moment another starts, so that
// nothing of one run (above all its downloads) is shown beside another's
// command.
function clear_results() {
  page.result = null;
  page.cell_states = null;
  element('results').hidden = true;
  element('downloads').hidden = true;
  element('binary-facts').hidden = true;
  element('download-srec').onclick = null;
  element('download-bin').onclick = null;
  ['bin-length', 'bin-sum', 'bin-crc', 'bin-sha', 'console', 'errors',
   'console-more', 'errors-more', 'legend', 'cell-info', 'ranges',
   'ranges-summary', 'zoom', 'input-view'].forEach(function (id) {
    element(id).textContent = '';
  });
  element('input-box').hidden = true;
  element('image-note').hidden = true;
  var map = element('map');
  map.getContext('2d').clearRect(0, 0, map.width, map.height);
  map_view = whole_view;
  draw_ticks();
}

async function run() {
  if (!page.file && !page.handle)
    return;
  var asked = ++page.runs;
  clear_results();
  if (page.handle) {
    // The file as it is on disk now.
    var file;
    try {
      file = await page.handle.getFile();
    } catch (e) {
      if (asked === page.runs)
        set_status('changed_on_disk', {}, true);
      return;
    }
    if (asked !== page.runs)
      return;
    if (file !== page.file)
      lines = null;
    page.file = file;
  }
  var request = {
    file: page.file,
    output: output_name(),
    alternate: element('alternate').checked
  };
  var words = ['romtidy', request.file.name, request.output];
  if (request.alternate)
    words.push('-38400');
  element('command').textContent = '$ ' + words.map(shell_word).join(' ');
  element('cancel').disabled = false;
  element('run').disabled = true;
  element('run').dataset.text = 'run_again';
  show_text(element('run'), say('run_again'));
  set_status('running', {}, false);
  show_progress(0, request.file.size);
  if (page.running) {
    page.worker.terminate();
    start_worker();
  }
  if (page.ready)
    post_run(request);
  else
    page.waiting = request;
}

function cancel() {
  page.worker.terminate();
  page.running = false;
  page.waiting = null;
  start_worker();
  end_run();
  show_progress(0, 0, true);
  set_status('cancelled', {}, false);
}

function end_run() {
  element('cancel').disabled = true;
  element('run').disabled = !page.file && !page.handle;
}

function mebibytes(bytes) {
  return (bytes / 1048576).toFixed(1);
}

// The bar and its text; `none` empties both, as after a cancel.
function show_progress(read, size, none) {
  var bar = element('progress');
  bar.max = size > 0 ? size : 1;
  bar.value = none ? 0 : size > 0 ? read : 1;
  element('progress-text').textContent =
      none ? ''
      : size < 1048576 ? say('bytes_read', {read: read, size: size})
                       : say('mebibytes_read', {read: mebibytes(read),
                                                size: mebibytes(size)});
  bar.dataset.read = read;
  bar.dataset.size = size;
  bar.dataset.none = none ? 'yes' : '';
}

// The status line: entry `key` with `values`, then `line` (a line of the
// explanations, or the browser's reason, in their own words), as a link to
// the place it names where it names one.
function set_status(key, values, failed, line) {
  page.status = {key: key, values: values, failed: failed, line: line};
  show_status();
}

function show_status() {
  var status = element('status');
  var shown = page.status;
  status.textContent = '';
  if (!shown)
    return;
  status.classList.toggle('failed', shown.failed);
  status.textContent = say(shown.key, shown.values);
  if (shown.line === undefined)
    return;
  var place = place_in(shown.line);
  var quoted = document.createElement(place ? 'a' : 'span');
  quoted.lang = 'en';
  quoted.textContent = shown.line;
  if (place) {
    quoted.href = '#input-box';
    quoted.dataset.line = place.line;
    quoted.dataset.column = place.column;
  }
  status.appendChild(quoted);
}

// The result ----------------------------------------------------------------

function state_of(result, cell) {
  if (result.patched[cell])
    return 3;
  if (result.refused[cell] > 0)
    return 2;
  return result.image[cell] !== rules.erased ? 1 : 0;
}

async function show_result(result) {
  var asked = page.runs;
  page.result = result;
  var elapsed = performance.now() - page.started;
  var seconds = (elapsed / 1000).toFixed(2);
  end_run();
  var cells = result.image.length;
  page.cell_states = new Uint8Array(cells);
  for (var cell = 0; cell < cells; ++cell)
    page.cell_states[cell] = state_of(result, cell);
  element('results').hidden = false;
  var streams = show_streams(result, asked);
  show_outputs(result);
  draw_legend();
  choose_view();
  draw_map();
  show_ranges(result);
  set_focus(page.focus);
  element('input-box').hidden = true;
  show_image_note(result);
  if (result.status === 0) {
    var warned = warning_lines(result);
    if (warned.length === 0)
      set_status('done', {seconds: seconds}, false);
    else
      set_status('done_warned', {seconds: seconds, count: warned.length},
                 false, warned[0]);
  } else {
    var first = first_error(result);
    if (first)
      set_status('failed_at', {status: result.status}, true, first);
    else
      set_status('failed', {status: result.status}, true);
    var place = first && place_in(first);
    if (place)
      show_input(place.line, place.column);
  }
  if (!await streams)
    return;
  // The run's time, from the request to its result, for bench/page_time,
  // and the moment all of it was shown.
  element('results').dataset.ms = elapsed.toFixed(1);
  element('results').dataset.done = String(Date.now());
}

function show_image_note(result) {
  element('image-note').textContent = say('failed_image');
  element('image-note').hidden = result.status === 0;
}

function decode(bytes, encoding) {
  return new TextDecoder(encoding).decode(bytes);
}

// What fits of a stream: up to its last whole line when it was cut short.
function held_text(bytes, total, encoding, more) {
  var shown = bytes;
  more.dataset.rest = '';
  if (total > bytes.length) {
    var end = bytes.lastIndexOf(0x0A) + 1;
    shown = bytes.subarray(0, end);
    more.dataset.rest = total - end;
    more.dataset.total = total;
  }
  show_more(more);
  return decode(shown, encoding);
}

function show_more(more) {
  more.textContent = !more.dataset.rest ? '' : say('more', {
    rest: Number(more.dataset.rest).toLocaleString('en'),
    total: Number(more.dataset.total).toLocaleString('en')
  });
}

// Both streams; false when another run began before they were in.
async function show_streams(result, asked) {
  var console_text = held_text(result.stdout, result.stdout_total,
                               'shift_jis', element('console-more'));
  var error_text = held_text(result.stderr, result.stderr_total, 'utf-8',
                             element('errors-more'));
  return await fill_with_places(element('errors'), error_text, null, asked) &&
         await fill_with_places(element('console'), console_text,
                                result.block_lines, asked);
}

// The warnings of the explanations, each a line.
function warning_lines(result) {
  return decode(result.stderr, 'utf-8').split('\n').filter(function (line) {
    return /^\S.*?: warning: /.test(line);
  });
}

function first_error(result) {
  var text = decode(result.stderr, 'utf-8');
  var lines = text.split('\n');
  for (var i = 0; i < lines.length; ++i)
    if (/: error: /.test(lines[i]) || /^romtidy: /.test(lines[i]))
      return lines[i];
  return lines[0] || '';
}

function escaped_for_pattern(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// NAME:LINE:COL:, NAME:LINE: and NAME(LINE), the places the tool names.
function places_pattern() {
  var name = escaped_for_pattern(page.file ? page.file.name : '');
  return new RegExp('(?:^|(?<=[\\s(]))' + name + ':(\\d+)(?::(\\d+))?:|' +
                    name + '\\((-?\\d+)\\)', 'gm');
}

// The first NAME:LINE: place of an explanation's line.
function place_in(text) {
  var pattern = places_pattern();
  var found = pattern.exec(text);
  if (!found || !found[1])
    return null;
  return {line: Number(found[1]), column: Number(found[2] || 0)};
}

var most_links = 2000;

// Runs of whole lines that hold Japanese (the tool's Shift JIS lines, a
// name in Japanese): each goes in an element marked lang="ja", so that the
// browser draws it with a Japanese font whatever the page's language.
var japanese_lines =
    /((?:^[^\n]*[\u3000-\u30FF\u4E00-\u9FFF\uFF00-\uFFEF][^\n]*\n?)+)/m;

function append_text(parent, text) {
  text.split(japanese_lines).forEach(function (part, index) {
    if (part === '')
      return;
    if (index % 2 === 0) {
      parent.appendChild(document.createTextNode(part));
      return;
    }
    var span = document.createElement('span');
    span.lang = 'ja';
    span.textContent = part;
    parent.appendChild(span);
  });
}

// The text with its places linked: NAME:LINE: as it says, and the k-th
// NAME(N) of the console, whose N wraps past 65,535 lines, to the file line
// of the k-th warning block, `block_lines[k]`, where the run kept it.
function linked_pieces(text, block_lines) {
  var pattern = places_pattern();
  var fragment = text_pieces();
  var at = 0;
  var links = 0;
  var blocks = 0;
  var found;
  while (links < most_links && (found = pattern.exec(text)) !== null) {
    if (found[0] === '') {
      ++pattern.lastIndex;
      continue;
    }
    var line = found[1];
    if (!line) {
      var block = blocks++;
      if (!block_lines || block >= block_lines.length)
        continue;
      line = String(block_lines[block]);
    }
    fragment.add_text(text.slice(at, found.index));
    var link = document.createElement('a');
    link.href = '#input-box';
    link.textContent = found[0];
    if (japanese_lines.test(found[0]))
      link.lang = 'ja';
    link.dataset.line = line;
    link.dataset.column = found[2] || '0';
    fragment.add_link(link);
    at = found.index + found[0].length;
    ++links;
  }
  fragment.add_text(text.slice(at));
  return fragment.pieces;
}

// A console of a few MiB is drawn in pieces of whole lines, about
// piece_chars characters each, a block of its own that is laid out by
// itself, pieces_at_once of them at a time with the page answering in
// between: in one go, 4 MiB kept the page from answering for seconds.
var piece_chars = 1 << 16;
var pieces_at_once = 4;

function text_pieces() {
  var made = {pieces: [], piece: null, size: 0};
  function new_piece() {
    made.piece = document.createElement('span');
    made.piece.className = 'piece';
    made.pieces.push(made.piece);
    made.size = 0;
  }
  new_piece();
  // Text goes on in the current piece up to a line end past piece_chars.
  made.add_text = function (text) {
    var at = 0;
    while (at < text.length) {
      var end = text.length;
      if (made.size + end - at > piece_chars) {
        var feed = text.indexOf('\n', at + Math.max(0, piece_chars - made.size));
        if (feed >= 0)
          end = feed + 1;
      }
      append_text(made.piece, text.slice(at, end));
      made.size += end - at;
      at = end;
      if (at < text.length)
        new_piece();
    }
  };
  made.add_link = function (link) {
    made.piece.appendChild(link);
    made.size += link.textContent.length;
  };
  return made;
}

// Fills `pre` with the text, its places linked; false when another run
// began before it was all in.
async function fill_with_places(pre, text, block_lines, asked) {
  pre.textContent = '';
  var pieces = linked_pieces(text, block_lines);
  for (var i = 0; i < pieces.length; ++i) {
    if (i > 0 && i % pieces_at_once === 0) {
      await new Promise(function (done) { setTimeout(done, 0); });
      if (asked !== page.runs)
        return false;
    }
    pre.appendChild(pieces[i]);
  }
  return true;
}

function follow_place(event) {
  var link = event.target.closest('a[data-line]');
  if (!link)
    return;
  event.preventDefault();
  show_input(Number(link.dataset.line), Number(link.dataset.column));
}

// The outputs ---------------------------------------------------------------

// Whether the S-record file's name is the binary's, in the same directory.
function same_as_binary(name, binary_name) {
  return name.replace(/^(\.\/)+/, '') === binary_name;
}

function show_outputs(result) {
  var downloads = element('downloads');
  var srec = element('download-srec');
  var bin = element('download-bin');
  var facts = element('binary-facts');
  if (result.status !== 0 || result.outputs.length < 2) {
    downloads.hidden = true;
    facts.hidden = true;
    return;
  }
  downloads.hidden = false;
  facts.hidden = false;
  var srecords = result.outputs[0];
  var binary = result.outputs[1];
  srec.hidden = same_as_binary(srecords.name, binary.name);
  srec.textContent = say('download', {name: srecords.name});
  srec.onclick = function () {
    download(srecords.bytes, srecords.name.replace(/^.*\//, ''));
  };
  bin.textContent = say('download', {name: binary.name});
  bin.onclick = function () { download(binary.bytes, binary.name); };
  var bytes = binary.bytes;
  element('bin-length').textContent = byte_count(bytes.length);
  var sum = 0;
  for (var i = 0; i < bytes.length; ++i)
    sum = (sum + bytes[i]) & 0xFFFF;
  element('bin-sum').textContent = hex(sum, 4);
  element('bin-crc').textContent = hex(crc32(bytes), 8);
  element('bin-sha').textContent = sha256_hex(bytes);
}

function download(bytes, name) {
  var url = URL.createObjectURL(
      new Blob([bytes], {type: 'application/octet-stream'}));
  var link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
}

function byte_count(count) {
  return say('bytes', {count: count});
}

function hex(value, digits) {
  return (value >>> 0).toString(16).toUpperCase().padStart(digits, '0');
}

var crc_table = (function () {
  var table = new Uint32Array(256);
  for (var n = 0; n < 256; ++n) {
    var c = n;
    for (var k = 0; k < 8; ++k)
      c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  var crc = 0xFFFFFFFF;
  for (var i = 0; i < bytes.length; ++i)
    crc = crc_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >>> 8);
  return (crc ^ 0xFFFFFFFF) >>> 0;
}

// SHA-256 (FIPS 180-4), here so that a page opened from disk needs no
// secure context for crypto.subtle.
var sha256_k = new Uint32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
  0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
  0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
  0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
  0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
  0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
  0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
  0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2]);

function sha256_hex(bytes) {
  var length = bytes.length;
  var blocks = Math.ceil((length + 9) / 64);
  var padded = new Uint8Array(blocks * 64);
  padded.set(bytes);
  padded[length] = 0x80;
  var bits_high = Math.floor(length / 0x20000000);
  var bits_low = (length * 8) >>> 0;
  var view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, bits_high);
  view.setUint32(padded.length - 4, bits_low);
  var h = new Uint32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
  var w = new Uint32Array(64);
  function rotate(x, n) { return (x >>> n) | (x << (32 - n)); }
  for (var block = 0; block < blocks; ++block) {
    for (var t = 0; t < 16; ++t)
      w[t] = view.getUint32(block * 64 + t * 4);
    for (t = 16; t < 64; ++t) {
      var s0 = rotate(w[t - 15], 7) ^ rotate(w[t - 15], 18) ^ (w[t - 15] >>> 3);
      var s1 = rotate(w[t - 2], 17) ^ rotate(w[t - 2], 19) ^ (w[t - 2] >>> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    var a = h[0], b = h[1], c = h[2], d = h[3];
    var e = h[4], f = h[5], g = h[6], k = h[7];
    for (t = 0; t < 64; ++t) {
      var big1 = rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25);
      var choose = (e & f) ^ (~e & g);
      var first = (k + big1 + choose + sha256_k[t] + w[t]) >>> 0;
      var big0 = rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22);
      var major = (a & b) ^ (a & c) ^ (b & c);
      var second = (big0 + major) >>> 0;
      k = g; g = f; f = e; e = (d + first) >>> 0;
      d = c; c = b; b = a; a = (first + second) >>> 0;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d;
    h[4] += e; h[5] += f; h[6] += g; h[7] += k;
  }
  var text = '';
  for (var i = 0; i < 8; ++i)
    text += h[i].toString(16).padStart(8, '0');
  return text;
}

// The map -------------------------------------------------------------------

var palette = {};

function read_palette() {
  var style = getComputedStyle(document.documentElement);
  states.concat(['mark']).forEach(function (name) {
    var value = style.getPropertyValue('--' + name).trim();
    palette[name] = [parseInt(value.slice(1, 3), 16),
                     parseInt(value.slice(3, 5), 16),
                     parseInt(value.slice(5, 7), 16)];
  });
}

// One cell of `state` at (x, y) of `pixels`, cell_pixels a side: refused
// cells carry a dot, patched ones an edge on the right and below, so that
// neither depends on colour alone.
function paint_cell(pixels, width, x, y, state, side) {
  var colour = palette[states[state]];
  var quarter = side / 4;
  for (var dy = 0; dy < side; ++dy) {
    for (var dx = 0; dx < side; ++dx) {
      var mark = (state === 2 && dx >= quarter && dx < side - quarter &&
                  dy >= quarter && dy < side - quarter) ||
                 (state === 3 && (dx >= side - quarter || dy >= side - quarter));
      var rgb = mark ? palette.mark : colour;
      var at = ((y + dy) * width + x + dx) * 4;
      pixels[at] = rgb[0];
      pixels[at + 1] = rgb[1];
      pixels[at + 2] = rgb[2];
      pixels[at + 3] = 255;
    }
  }
}

function draw_map() {
  var canvas = element('map');
  var context = canvas.getContext('2d');
  var picture = context.createImageData(canvas.width, canvas.height);
  var view = map_view;
  for (var row = 0; row < view.shown; ++row) {
    for (var column = 0; column < view.per_row; ++column) {
      var cell = view.first + row * view.per_row + column;
      // 0x7FFF has no cell: drawn as erased paper.
      var state = cell < page.cell_states.length ? page.cell_states[cell] : 0;
      paint_cell(picture.data, canvas.width, column * view.side,
                 row * view.side, state, view.side);
    }
  }
  context.putImageData(picture, 0, 0);
  label_map();
  canvas.dataset.first = view.first;
  canvas.dataset.perRow = view.per_row;
  canvas.dataset.side = view.side;
  draw_ticks();
}

function label_map() {
  element('map').setAttribute('aria-label', say('map_label', {
    per_row: map_view.per_row, first: hex(map_view.first, 4)
  }));
}

// The view of the stored range: the fewest cells a row (16 at the least,
// square cells) that still fit its rows in the map.
function stored_view(result) {
  if (result.low > result.high)
    return whole_view;
  var width = whole_view.per_row * whole_view.side;
  var height = whole_view.shown * whole_view.side;
  for (var per_row = 16; per_row < whole_view.per_row; per_row *= 2) {
    var side = width / per_row;
    var first = Math.floor(result.low / per_row) * per_row;
    var shown = Math.ceil((result.high + 1 - first) / per_row);
    if (shown * side <= height)
      return {first: first, per_row: per_row, side: side, shown: shown};
  }
  return whole_view;
}

function choose_view() {
  map_view = page.result && element('map-stored').checked
                 ? stored_view(page.result) : whole_view;
}

function draw_legend() {
  var counts = [0, 0, 0, 0];
  for (var cell = 0; cell < page.cell_states.length; ++cell)
    ++counts[page.cell_states[cell]];
  var legend = element('legend');
  legend.textContent = '';
  states.forEach(function (name, state) {
    var item = document.createElement('li');
    item.dataset.state = name;
    item.dataset.count = counts[state];
    var swatch = document.createElement('canvas');
    swatch.width = swatch.height = cell_pixels;
    var context = swatch.getContext('2d');
    var picture = context.createImageData(cell_pixels, cell_pixels);
    paint_cell(picture.data, cell_pixels, 0, 0, state, cell_pixels);
    context.putImageData(picture, 0, 0);
    item.appendChild(swatch);
    item.appendChild(document.createTextNode(say('legend_count', {
      state: say(name, {erased: hex(rules.erased, 2)}),
      count: counts[state]
    })));
    legend.appendChild(item);
  });
  var count = page.result.dropped;
  if (count > 0) {
    var dropped = document.createElement('li');
    dropped.id = 'dropped';
    dropped.dataset.count = count;
    dropped.textContent =
        say('dropped', {count: count, last: hex(rules.last_cell, 4)});
    legend.appendChild(dropped);
  }
}

function draw_focus() {
  var canvas = element('map-focus');
  var context = canvas.getContext('2d');
  context.clearRect(0, 0, canvas.width, canvas.height);
  var view = map_view;
  var at = page.focus - view.first;
  if (at < 0 || at >= view.shown * view.per_row)
    return;
  var x = (at % view.per_row) * view.side;
  var y = Math.floor(at / view.per_row) * view.side;
  var side = view.side;
  context.strokeStyle = '#000';
  context.lineWidth = 2;
  context.strokeRect(x - 3, y - 3, side + 6, side + 6);
  context.strokeStyle = '#fff';
  context.lineWidth = 1;
  context.strokeRect(x - 4.5, y - 4.5, side + 9, side + 9);
}

function line_link(line) {
  return '<a href="#input-box" data-line="' + line + '" data-column="0">' +
         escaped_html(say('line', {line: line})) + '</a>';
}

// Entry `key` as HTML, the values `links` names taken as HTML already.
function say_html(key, values, links) {
  var shown = {};
  Object.keys(values).forEach(function (name) {
    shown[name] = links.indexOf(name) >= 0 ? '\u0000' + name + '\u0000'
                                           : values[name];
  });
  return escaped_html(say(key, shown)).replace(
      /\u0000(\w+)\u0000/g, function (whole, name) { return values[name]; });
}

function pattern_text() {
  return rules.pattern.map(function (byte) { return hex(byte, 2); }).join(' ');
}

function set_focus(cell) {
  var result = page.result;
  if (!result)
    return;
  var cells = result.image.length;
  page.focus = Math.max(0, Math.min(cells - 1, cell));
  draw_focus();
  var info = element('cell-info');
  var at = page.focus;
  var state = page.cell_states[at];
  var text = say_html('cell_value', {address: '<b>0x' + hex(at, 4) + '</b>',
                                     value: hex(result.image[at], 2)},
                      ['address']);
  if (state === 0) {
    text += '  ' + say_html('cell_erased', {}, []);
  } else {
    text += '  ' + say_html('cell_stored',
                            {line: line_link(result.stored_lines[at])},
                            ['line']);
  }
  var refused = result.refused[at];
  if (refused > 0) {
    var first = line_link(result.first_refusing[at]);
    text += '\n' + (refused === 1 ||
                    result.first_refusing[at] === result.last_refusing[at]
                ? say_html('refused_by', {count: refused, line: first},
                           ['line'])
                : say_html('refused_first_last', {
                    count: refused, first: first,
                    last: line_link(result.last_refusing[at])
                  }, ['first', 'last']));
  } else if (state !== 0) {
    text += '\n' + say_html('never_refused', {}, []);
  }
  if (result.patched[at])
    text += '\n' + say_html('cell_patched', {
      from: hex(rules.pattern[rules.patched_byte], 2),
      pattern: pattern_text(),
      value: hex(result.image[at], 2)
    }, []);
  info.innerHTML = text;
  info.dataset.address = hex(at, 4);
  info.dataset.state = states[state];
  draw_zoom();
}

function draw_zoom() {
  var result = page.result;
  var cells = result.image.length;
  var all_rows = Math.ceil(cells / 16);
  var first = Math.max(0, Math.min(all_rows - 16, (page.focus >> 4) - 8));
  var table = element('zoom');
  var html = '<tr><th></th>';
  for (var column = 0; column < 16; ++column)
    html += '<th>' + hex(column, 1) + '</th>';
  html += '</tr>';
  for (var row = first; row < first + 16; ++row) {
    html += '<tr><th>' + hex(row * 16, 4) + '</th>';
    for (column = 0; column < 16; ++column) {
      var cell = row * 16 + column;
      if (cell >= cells) {
        html += '<td></td>';
        continue;
      }
      var name = states[page.cell_states[cell]];
      html += '<td class="' + name + (cell === page.focus ? ' focus' : '') +
              '" data-cell="' + cell + '">' + hex(result.image[cell], 2) +
              '</td>';
    }
    html += '</tr>';
  }
  table.innerHTML = html;
}

function cell_under(event) {
  var canvas = element('map');
  var box = canvas.getBoundingClientRect();
  var view = map_view;
  var column = Math.floor((event.clientX - box.left) / box.width * view.per_row);
  var row = Math.floor((event.clientY - box.top) / box.height *
                       (canvas.height / view.side));
  if (column < 0 || column >= view.per_row || row < 0 || row >= view.shown)
    return -1;
  return view.first + row * view.per_row + column;
}

function map_keys(event) {
  var moves = {
    ArrowLeft: -1, ArrowRight: 1, ArrowUp: -map_view.per_row,
    ArrowDown: map_view.per_row, PageUp: -16 * map_view.per_row,
    PageDown: 16 * map_view.per_row
  };
  if (!page.result)
    return;
  var move = moves[event.key];
  if (event.key === 'Home')
    move = -page.focus;
  if (event.key === 'End')
    move = page.result.image.length - 1 - page.focus;
  if (move === undefined)
    return;
  event.preventDefault();
  var target = page.focus + move;
  if (target >= 0 && target < page.result.image.length)
    set_focus(target);
}

// The stored ranges ---------------------------------------------------------

var most_ranges = 500;

function show_ranges(result) {
  var list = element('ranges');
  list.textContent = '';
  var ranges = [];
  var cells = result.image.length;
  for (var cell = 0; cell < cells; ++cell) {
    if (result.image[cell] === rules.erased)
      continue;
    var first = cell;
    while (cell + 1 < cells && result.image[cell + 1] !== rules.erased)
      ++cell;
    ranges.push([first, cell]);
  }
  var stored = 0;
  ranges.forEach(function (range) { stored += range[1] - range[0] + 1; });
  element('ranges-summary').textContent =
      ranges.length === 0
          ? say('nothing_stored')
          : say('ranges', {count: ranges.length,
                           bytes: stored.toLocaleString('en')}) +
                (ranges.length > most_ranges
                     ? say('ranges_listed', {count: most_ranges}) : '');
  var fragment = document.createDocumentFragment();
  ranges.slice(0, most_ranges).forEach(function (range) {
    var item = document.createElement('li');
    var link = document.createElement('a');
    link.href = '#map';
    link.dataset.cell = range[0];
    link.textContent = '0x' + hex(range[0], 4) + '\u20130x' + hex(range[1], 4);
    item.appendChild(link);
    item.appendChild(document.createTextNode(
        '  ' + byte_count(range[1] - range[0] + 1)));
    fragment.appendChild(item);
  });
  list.appendChild(fragment);
}

// The view of the input -----------------------------------------------------

// Where lines begin, found as they are asked for: the offset of every
// line_step-th line, scanned once from the start of the File.
var line_step = 1024;
var chunk_bytes = 1 << 20;
var lines = null;

function line_marks(file) {
  if (!lines || lines.file !== file)
    lines = {file: file, marks: [0], line: 1, offset: 0, done: false};
  return lines;
}

async function read_bytes(file, from, count) {
  var buffer = await file.slice(from, from + count).arrayBuffer();
  return new Uint8Array(buffer);
}

// The offset where line `wanted` begins, or -1 past the end of the File.
async function line_start(file, wanted) {
  var marks = line_marks(file);
  var mark = Math.floor((wanted - 1) / line_step);
  var line;
  var offset;
  if (mark < marks.marks.length) {
    line = mark * line_step + 1;
    offset = marks.marks[mark];
  } else {
    line = marks.line;
    offset = marks.offset;
    if (marks.done)
      return -1;
  }
  while (line < wanted) {
    if (offset >= file.size)
      return -1;
    var bytes = await read_bytes(file, offset, chunk_bytes);
    var at = 0;
    while (line < wanted) {
      var end = bytes.indexOf(0x0A, at);
      if (end < 0)
        break;
      at = end + 1;
      ++line;
      if ((line - 1) % line_step === 0 &&
          (line - 1) / line_step === marks.marks.length) {
        marks.marks.push(offset + at);
        marks.line = line;
        marks.offset = offset + at;
      }
    }
    offset += at;
    if (line < wanted) {
      offset = offset - at + bytes.length;
      if (bytes.length < chunk_bytes && offset >= file.size) {
        if (line > marks.line) {
          marks.line = line;
          marks.offset = offset;
        }
        marks.done = true;
        return -1;
      }
    }
  }
  return offset;
}

// A byte as it shows in the view: each byte one character, the control
// characters (CR, NUL, Ctrl-Z) as their pictures.
function shown_byte(byte) {
  if (byte < 0x20)
    return String.fromCharCode(0x2400 + byte);
  if (byte === 0x7F)
    return '\u2421';
  return String.fromCharCode(byte);
}

var view_width = 200;

function view_line(bytes, number, column) {
  var row = document.createElement('span');
  var label = document.createElement('span');
  label.className = 'number';
  label.textContent = String(number).padStart(7) + ' \u2502 ';
  row.appendChild(label);
  // A long line shows the part around the column.
  var from = column > view_width - 40 ? column - 80 : 0;
  var to = Math.min(bytes.length, from + view_width);
  var text = '';
  if (from > 0)
    text += '\u2026';
  for (var i = from; i < to; ++i) {
    if (i === column - 1) {
      row.appendChild(document.createTextNode(text));
      var mark = document.createElement('mark');
      mark.textContent = shown_byte(bytes[i]);
      row.appendChild(mark);
      text = '';
      continue;
    }
    text += shown_byte(bytes[i]);
  }
  if (column > 0 && column - 1 >= to && column - 1 < from + view_width) {
    row.appendChild(document.createTextNode(text));
    var past = document.createElement('mark');
    past.textContent = ' ';
    row.appendChild(past);
    text = '';
  }
  if (to < bytes.length)
    text += '\u2026';
  // The line feed stays outside the row (the caller adds it), so that the
  // marked row, a block as wide as the view, leaves the next line below it.
  row.appendChild(document.createTextNode(text));
  if (column >= 0 && number === view_target)
    row.className = 'here';
  return row;
}

var view_target = 0;
var view_context = 6;

async function show_input(line, column) {
  var file = page.file;
  if (!file || !(line >= 1))
    return;
  view_target = line;
  var box = element('input-box');
  var view = element('input-view');
  page.input_place = {name: file.name, line: line, column: column};
  show_input_title();
  box.hidden = false;
  view.textContent = say('reading');
  var first = Math.max(1, line - view_context);
  var offset = await line_start(file, first);
  view.textContent = '';
  if (offset < 0) {
    view.textContent = say('no_such_line', {line: line});
    return;
  }
  var fragment = document.createDocumentFragment();
  for (var number = first; number <= line + view_context; ++number) {
    if (offset >= file.size)
      break;
    // Up to the line feed, or as much of the line as the view needs.
    var wanted = number === line ? Math.max(column, 0) + view_width : view_width;
    var bytes = await read_bytes(file, offset, wanted + 1);
    var end = bytes.indexOf(0x0A);
    var shown = end >= 0 ? bytes.subarray(0, end) : bytes;
    fragment.appendChild(view_line(shown, number,
                                   number === line ? column : -1));
    fragment.appendChild(document.createTextNode('\n'));
    if (end >= 0) {
      offset += end + 1;
    } else {
      var next = await line_start(file, number + 1);
      if (next < 0)
        break;
      offset = next;
    }
  }
  view.appendChild(fragment);
  view.dataset.line = line;
  view.dataset.column = column;
  box.scrollIntoView({block: 'nearest'});
  var here = view.querySelector('.here');
  if (here)
    view.scrollTop = here.offsetTop - view.clientHeight / 2;
}

function show_input_title() {
  var place = page.input_place;
  if (place)
    element('input-title').textContent = say(
        place.column > 0 ? 'input_at_column' : 'input_at', place);
}

// Choosing the input --------------------------------------------------------

// The input chosen: a File, and where the browser gives one, the handle
// it came from, which each run reads anew.  Without a handle the File is
// what the browser read when it was chosen; once the file changes on disk
// it can no longer be read, and the page asks for it to be chosen again.
function choose(file, handle) {
  page.file = file;
  page.handle = handle || null;
  var chosen = element('chosen');
  delete chosen.dataset.text;
  chosen.textContent = file.name;
  lines = null;
  element('run').disabled = false;
  run();
}

// The tool's constants, where the page's texts name them.
function show_rules() {
  if (!rules)
    return;
  show_text(element('intro'), say('intro', {
    size: (rules.last_cell + 1).toLocaleString('en'),
    last: hex(rules.last_cell, 4),
    erased: hex(rules.erased, 2)
  }));
  show_text(element('alternate-text'), say('alternate', {
    to: hex(rules.patch_values[1], 2),
    from: hex(rules.patch_values[0], 2)
  }));
}

// The ticks beside the map: the address of a row every 64 pixels, of
// every 16th row (0x1000) for the whole image.
function draw_ticks() {
  var ticks = element('map-ticks');
  var view = map_view;
  var height = whole_view.shown * whole_view.side;
  var every = Math.max(1, Math.round(64 / view.side));
  ticks.textContent = '';
  for (var row = 0; row < view.shown; row += every) {
    var tick = document.createElement('span');
    tick.textContent = '0x' + hex(view.first + row * view.per_row, 4);
    tick.style.top = (row * view.side / height * 100) + '%';
    ticks.appendChild(tick);
  }
}

function set_up() {
  read_palette();
  set_language(page.language);
  element('language').addEventListener('change', function (event) {
    set_language(event.target.value);
  });
  start_worker();
  draw_ticks();
  element('map-stored').addEventListener('change', function () {
    if (!page.result)
      return;
    choose_view();
    draw_map();
    draw_focus();
  });
  var input = element('input');
  input.addEventListener('change', function () {
    var file = input.files.length > 0 ? input.files[0] : null;
    // Emptied at once, so that choosing the same file again is a change.
    input.value = '';
    if (file)
      choose(file, null);
  });
  // Where the browser has a picker that gives handles, it is used instead,
  // so that "Run again" reads the file as it is now.
  input.addEventListener('click', function (event) {
    if (page.no_handles || typeof window.showOpenFilePicker !== 'function')
      return;
    event.preventDefault();
    window.showOpenFilePicker().then(async function (handles) {
      choose(await handles[0].getFile(), handles[0]);
    }, function (e) {
      // Closed by the reader, or refused here: then the plain picker.
      if (e && e.name === 'AbortError')
        return;
      page.no_handles = true;
      input.click();
    });
  });
  var drop = element('drop');
  drop.addEventListener('dragover', function (event) {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', function () {
    drop.classList.remove('over');
  });
  drop.addEventListener('drop', function (event) {
    event.preventDefault();
    drop.classList.remove('over');
    if (event.dataTransfer.files.length === 0)
      return;
    var file = event.dataTransfer.files[0];
    var item = event.dataTransfer.items[0];
    // The handle is asked for during the drop, the only time it may be.
    var handle = item && typeof item.getAsFileSystemHandle === 'function'
                     ? item.getAsFileSystemHandle() : null;
    if (!handle) {
      choose(file, null);
      return;
    }
    handle.then(function (found) {
      choose(file, found && found.kind === 'file' ? found : null);
    }, function () { choose(file, null); });
  });
  element('alternate').addEventListener('change', run);
  element('output-name').addEventListener('change', run);
  element('run').addEventListener('click', run);
  element('cancel').addEventListener('click', cancel);
  var map = element('map');
  map.addEventListener('mousemove', function (event) {
    var cell = cell_under(event);
    if (cell >= 0 && page.result && cell < page.result.image.length)
      set_focus(cell);
  });
  map.addEventListener('keydown', map_keys);
  [element('console'), element('errors'), element('cell-info'),
   element('status')].forEach(
      function (place) { place.addEventListener('click', follow_place); });
  element('zoom').addEventListener('click', function (event) {
    var cell = event.target.closest('td[data-cell]');
    if (cell)
      set_focus(Number(cell.dataset.cell));
  });
  element('ranges').addEventListener('click', function (event) {
    var link = event.target.closest('a[data-cell]');
    if (!link)
      return;
    event.preventDefault();
    set_focus(Number(link.dataset.cell));
    element('map').focus();
  });
}

set_up();
