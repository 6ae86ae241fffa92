# What tests/page and tests/page_firefox share: the inputs they run through
# romtidy.html, the native program's run of each, the state of every cell
# that the page's map must show for it, the checks of the page's result
# against the native run, and of the language of what it shows.
import base64
import os
import re
import subprocess

image_size = 0x7FFF
state_names = ['erased', 'stored', 'refused', 'patched']


def record(kind, address, data, good=True):
    width = {'1': 2, '2': 3, '3': 4}[kind]
    body = bytes([width + len(data) + 1]) + address.to_bytes(width, 'big') + data
    checksum = (~sum(body) & 0xFF) ^ (0 if good else 0x01)
    return ('S' + kind + body.hex().upper() + '%02X' % checksum + '\n').encode()


def generated_inputs():
    inputs = {}
    # Each line offers the same cells again, so that one cell is refused
    # by several lines.
    overlaps = record('1', 0x0100, bytes(range(16)))
    for line in range(5):
        overlaps += record('1', 0x0108 - line, bytes([0x40 + line] * 12))
    overlaps += record('1', 0x7FF8, bytes(range(1, 17)))
    inputs['overlaps.srec'] = overlaps + b'S9030000FC\n'
    # A record that is more than a piece long: the rest is a line of its own.
    long_line = record('1', 0x0200, bytes(range(0x20)))[:-1] + b'0' * 1200
    inputs['long.srec'] = (long_line + b'\n' + record('1', 0x0300, b'\x01\x02')
                           + b'S9030000FC\n')
    inputs['crlf.srec'] = (record('1', 0x0010, b'\xAA\xBB').replace(b'\n', b'\r\n')
                           + b'S1\r05001\r1CCDD\r38\r\n'
                           + record('1', 0x0020, b'\x33'))
    nul = record('1', 0x0040, b'\x12\x34')
    inputs['nul.srec'] = (nul[:-1] + b'\x00garbage\n'
                          + record('1', 0x0050, b'\x56') + b'S9030000FC\n')
    inputs['ctrlz.srec'] = (record('1', 0x0060, b'\x77\x88') + b'\x1A'
                            + record('1', 0x0070, b'\x99'))
    inputs['wide.s28'] = (record('2', 0x000400, b'\xF8\x33\x38\xB9\x01')
                          + record('3', 0x00000500, b'\x02\x03')
                          + record('3', 0x00008000, b'\x04')
                          + record('2', 0x007FFC, b'\x05\x06\x07\x08\x09')
                          + b'S804000000FB\n')
    inputs['bad_sum.srec'] = (record('1', 0x0000, b'\x01')
                              + record('1', 0x0010, b'\x02\x03', good=False))
    inputs['bad_hex.srec'] = (record('1', 0x0000, b'\x01')
                              + b'S1050010G2033C\n')
    # The image filled and then offered again: more console than the page
    # shows.
    storm = b''.join(record('1', a, bytes([a >> 8 & 0x7F] * 32))
                     for a in range(0, 0x7FE0, 32))
    inputs['storm.srec'] = storm + storm[:60000]
    return inputs


def random_input(rng):
    # Records of every data type at addresses in and around the image,
    # many over the same cells, and the text conventions a file may carry:
    # CR LF, a lone CR, a NUL ending a line's text, Ctrl-Z ending the input,
    # a line longer than a piece, a bad checksum or hex digit.
    text = b''
    for _ in range(rng.randint(1, 14)):
        kind = rng.choice('111123')
        top = {'1': 0x10000, '2': 0x1000000, '3': 0x100000000}[kind]
        address = rng.choice([rng.randrange(0x0100, 0x0140),
                              rng.randrange(0, 0x8000),
                              rng.randrange(0x7FD0, 0x8010),
                              rng.randrange(0, top)])
        data = bytes(rng.choice([0xFF, 0xF8, 0x33, 0x38, 0xB9, rng.randrange(256)])
                     for _ in range(rng.randint(0, 40)))
        line = record(kind, address, data, good=rng.random() > 0.04)
        twist = rng.random()
        if twist < 0.12:
            line = line.replace(b'\n', b'\r\n')
        elif twist < 0.18:
            at = rng.randrange(1, len(line) - 1)
            line = line[:at] + b'\r' + line[at:]
        elif twist < 0.21:
            line = line[:-1] + b'\x00junk\n'
        elif twist < 0.24 and len(line) > 12:
            at = rng.randrange(8, len(line) - 3)
            line = line[:at] + b'G' + line[at + 1:]
        elif twist < 0.27:
            line = line[:-1] + b'0' * rng.randint(500, 1100) + b'\n'
        text += line
    if rng.random() < 0.08:
        at = rng.randrange(len(text) + 1)
        text = text[:at] + b'\x1a' + text[at:]
    if rng.random() < 0.7:
        text += b'S9030000FC\n'
    return text


def big_input(path):
    # Records of 32 erased bytes through the image, over and over, to
    # 64 MiB, then a few that store and one that overlaps.
    erased = b''.join(record('1', a, b'\xFF' * 32) for a in range(0, 0x7FE0, 32))
    with open(path, 'wb') as out:
        written = 0
        while written < 64 << 20:
            out.write(erased)
            written += len(erased)
        out.write(record('1', 0x1000, b'\xF8\x33\x38\xB9\x10\x20'))
        out.write(record('1', 0x1002, b'\x44\x55\x66\x77'))
        out.write(b'S9030000FC\n')


def native_run(native, case_dir, name, data, output, alternate):
    where = os.path.join(case_dir, 'native')
    os.makedirs(where)
    with open(os.path.join(where, name), 'wb') as f:
        f.write(data)
    args = [native, name, output] + (['-38400'] if alternate else [])
    run = subprocess.run(args, cwd=where, capture_output=True)
    files = {}
    for file in {output, 'out.bin'}:
        path = os.path.join(where, file)
        if os.path.exists(path) and run.returncode == 0:
            with open(path, 'rb') as f:
                files[file] = f.read()
    # The banner names the program as the command line gave it.
    stdout = run.stdout.replace(native.encode() + b' for', b'romtidy for', 1)
    return {'status': run.returncode, 'stdout': stdout, 'stderr': run.stderr,
            'files': files}


def expected_states(expected):
    # From the native program: the cells out.bin holds, the cells its
    # warnings name as refused, the cells its patch lines name.
    binary = expected['files']['out.bin']
    console = expected['stdout'].decode('latin-1')
    refused = {int(a, 16) for a in
               re.findall(r'^Warning Address ([0-9A-F]{4}) Old Value', console, re.M)}
    patched = {int(a, 16) for a in re.findall(r'^changed ad:0x([0-9a-f]{4}) ', console, re.M)}
    states = bytearray(image_size)
    for cell, value in enumerate(binary):
        if value != 0xFF:
            states[cell] = 1
    for cell in refused:
        states[cell] = 2
    for cell in patched:
        states[cell] = 3
    return states


# A page expression whose value is a JSON text: the last run's exit status,
# each output's bytes in base64, and the legend's count of cells by state.
result_expression = """JSON.stringify((function () {
    var result = romtidy_page.result;
    function base64(bytes) {
      var text = '';
      for (var i = 0; i < bytes.length; i += 0x8000)
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(text);
    }
    var counts = {};
    document.querySelectorAll('#legend li[data-state]').forEach(
        function (item) { counts[item.dataset.state] = Number(item.dataset.count); });
    return {status: result.status, counts: counts,
            outputs: result.outputs.map(function (o) { return base64(o.bytes); })};
    })())"""


def result_fault(shown, expected, name):
    # How the page's exit status and outputs (from result_expression)
    # differ from the native run's, which wrote `name` and out.bin; '' where
    # they do not.
    if shown['status'] != expected['status']:
        return 'exit status %s, the native one %s' % (shown['status'], expected['status'])
    if expected['status'] != 0:
        return 'a failed run holds outputs' if shown['outputs'] else ''
    outputs = [base64.b64decode(o) for o in shown['outputs']]
    if outputs != [expected['files'][name], expected['files']['out.bin']]:
        return 'the outputs differ from the native files'
    return ''


def count_fault(counts, expected):
    # How the map's counts of cells by state differ from the native image's.
    states = expected_states(expected)
    for number, state_name in enumerate(state_names):
        if counts.get(state_name) != states.count(number):
            return 'the map has %s %s cells, the image %d' % (
                counts.get(state_name), state_name, states.count(number))
    return ''


# The texts the page shows in a language other than `arguments[0]`: each
# visible text and each title, placeholder and label, outside the tool's
# own words (the console, the explanations, the command line, the input
# view) and the facts in figures (sums, addresses, the ranges).  A text is
# English where it holds a word of three letters or more once the names
# the page shows as they are (files, out.bin, ROM, MiB, CRC-32...) are taken
# out, Japanese where it holds kana, kanji or full-width forms.
misplaced_script = r"""
    var language = arguments[0];
    var japanese = /[\u3000-\u30FF\u4E00-\u9FFF\uFF00-\uFFEF]/;
    var names = /[\w.-]+\.(srec|bin)|romtidy|ROM|MiB|CRC-32|SHA-256|0x[0-9A-F]+|F8 33 38 B9/g;
    var theirs = 'pre, code, #command, dd, #zoom, #ranges, option';
    function wrong(text) {
      var rest = text.replace(names, '');
      return language === 'ja' ? /[A-Za-z]{3,}/.test(rest) : japanese.test(rest);
    }
    var found = [];
    var walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (var node = walk.nextNode(); node; node = walk.nextNode()) {
      var parent = node.parentElement;
      if (parent.closest(theirs) || parent.closest('[hidden]') ||
          parent.getClientRects().length === 0)
        continue;
      if (wrong(node.data))
        found.push(node.data.trim());
    }
    document.querySelectorAll('[title], [placeholder], [aria-label]').forEach(
        function (node) {
          ['title', 'placeholder', 'aria-label'].forEach(function (name) {
            var text = node.getAttribute(name);
            if (text && wrong(text))
              found.push(name + '=' + text);
          });
        });
    if (document.documentElement.lang !== language)
      found.push('<html lang=' + document.documentElement.lang + '>');
    return found;"""


# The lines of the console and the explanations that hold Japanese but are
# not marked lang="ja", and those marked that hold none.
console_marks_script = r"""
    var japanese = /[\u3000-\u30FF\u4E00-\u9FFF\uFF00-\uFFEF]/;
    var found = [];
    ['console', 'errors'].forEach(function (id) {
      var walk = document.createTreeWalker(document.getElementById(id),
                                           NodeFilter.SHOW_TEXT);
      for (var node = walk.nextNode(); node; node = walk.nextNode()) {
        var marked = node.parentElement.closest('[lang]').lang === 'ja';
        node.data.split('\n').forEach(function (line) {
          if (line.trim() !== '' && japanese.test(line) !== marked)
            found.push((marked ? 'marked: ' : 'unmarked: ') + line);
        });
      }
    });
    return found;"""
