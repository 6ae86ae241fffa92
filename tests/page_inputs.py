# What tests/page and tests/page_firefox share: the inputs they run through
# romtidy.html, the native program's run of each, the state of every cell
# that the page's map must show for it, the checks of the page's result
# against the native run, and of the language of what it shows.
import base64
import json
import os
import random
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
    # A line after the bad one, which the input view shows below it.
    inputs['bad_sum.srec'] = (record('1', 0x0000, b'\x01')
                              + record('1', 0x0010, b'\x02\x03', good=False)
                              + b'S9030000FC\n')
    inputs['bad_hex.srec'] = (record('1', 0x0000, b'\x01')
                              + b'S1050010G2033C\n')
    # The image filled and then offered again: more console than the page
    # shows.
    storm = b''.join(record('1', a, bytes([a >> 8 & 0x7F] * 32))
                     for a in range(0, 0x7FE0, 32))
    inputs['storm.srec'] = storm + storm[:60000]
    inputs['many.srec'] = many_records(random.Random(7))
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
# each output's bytes in base64, the legend's count of cells by state and
# its line of dropped bytes, and the status line with its link.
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
    var status = document.getElementById('status');
    var link = status.querySelector('a[data-line]');
    var dropped = document.getElementById('dropped');
    return {status: result.status, counts: counts,
            outputs: result.outputs.map(function (o) { return base64(o.bytes); }),
            status_text: status.textContent,
            status_link: link ? [link.textContent, link.dataset.line] : null,
            dropped: dropped ? dropped.textContent : null};
    })())"""


def warning_lines(stderr):
    # The native run's warnings, a line each.
    return [line for line in stderr.decode('utf-8', 'replace').split('\n')
            if re.match(r'\S.*?: warning: ', line)]


def place_line(line, name):
    # The input line that an explanation NAME:LINE:[COL:] names, or None.
    found = re.match(re.escape(name) + r':(\d+)(?::\d+)?:', line)
    return int(found.group(1)) if found else None


def console_blocks(stdout):
    # The native console's warning blocks, in order: the address, whether
    # the byte was dropped past the image, and the line number and record
    # text that the block's last line shows.
    blocks = []
    current = None
    for line in stdout.decode('latin-1').split('\n'):
        head = re.match(r'Warning Address ([0-9A-F]{4}) ', line)
        if head:
            current = [int(head.group(1), 16), 'Out of Range' in line]
            continue
        where = re.match(r'\t (.*)\((-?\d+)\) (.*)$', line)
        if where and current:
            blocks.append((current[0], current[1], int(where.group(2)), where.group(3)))
            current = None
    return blocks


def status_fault(shown, expected, name):
    # How the status line (from result_expression) fails to say what the
    # native run says: its exit status, and for a run that ends well, how
    # many warnings it gave and the first, linked to the line it names.
    # And how the legend's count of dropped bytes differs from the native
    # console's blocks for them.
    text = shown['status_text']
    dropped = sum(1 for block in console_blocks(expected['stdout']) if block[1])
    want = (None if dropped == 0 else '1 byte dropped past 0x7FFE' if dropped == 1
            else '%s bytes dropped past 0x7FFE' % format(dropped, ','))
    if shown['dropped'] != want:
        return 'the legend says %r of dropped bytes, not %r' % (shown['dropped'], want)
    if expected['status'] != 0:
        if ('exit status %d' % expected['status']) not in text:
            return 'the status line reads %r' % text
        return ''
    warned = warning_lines(expected['stderr'])
    if not warned:
        if not text.endswith('exit status 0.'):
            return 'the status line reads %r for a run without warnings' % text
        return ''
    words = '1 warning' if len(warned) == 1 else '%d warnings' % len(warned)
    if not text.endswith('exit status 0, %s: %s' % (words, warned[0])):
        return 'the status line reads %r, not %s and %r' % (text, words, warned[0])
    line = place_line(warned[0], name)
    if line is not None and shown['status_link'] != [warned[0], str(line)]:
        return 'the status line links %r, not line %d' % (shown['status_link'], line)
    return ''


def result_fault(shown, expected, name):
    # How the page's exit status, outputs and status line (from
    # result_expression) differ from the native run's, which wrote `name`
    # and out.bin; '' where they do not.
    if shown['status'] != expected['status']:
        return 'exit status %s, the native one %s' % (shown['status'], expected['status'])
    fault = status_fault(shown, expected, name)
    if fault:
        return fault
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


# Output names the command line refuses in a directory that holds only the
# input `name`: a missing directory, names of directories, a name ending in
# a slash, the input taken for a directory, a component too long.
def refused_output_names(name):
    return ['sub/x.s19', 'dir/', './', '.', '..', 'out.bin/', name + '/',
            name + '/x.srec', 'a' * 256, 'sub/' + 'b' * 300]


# A page expression whose value is a JSON text: for each cell of `cells`,
# put in focus, the text of its facts and the line links in them.
def facts_expression(cells):
    return """JSON.stringify((function (cells) {
        var info = document.getElementById('cell-info');
        return cells.map(function (cell) {
          romtidy_page.set_focus(cell);
          return [info.textContent, Array.prototype.map.call(
              info.querySelectorAll('a[data-line]'),
              function (a) { return [a.textContent, a.dataset.line]; })];
        });
        })(%s))""" % json.dumps(cells)


def records_of(data):
    # The records of a plain input (one record a line, no CR, NUL or
    # Ctrl-Z, no long line), with their file lines: (line, address, bytes);
    # None for an input that is not plain.
    if any(c in data for c in (b'\r', b'\x00', b'\x1a')):
        return None
    found = []
    for number, line in enumerate(data.split(b'\n'), 1):
        if len(line) > 500:
            return None
        width = {b'S1': 2, b'S2': 3, b'S3': 4}.get(line[:2])
        if width is None:
            continue
        try:
            body = bytes.fromhex(line[2:].decode())
        except ValueError:
            return None
        found.append((number, int.from_bytes(body[1:1 + width], 'big'),
                      body[1 + width:-1]))
    return found


def expected_facts(expected, data):
    # Each cell's facts for a plain input that ran well: its value, the line
    # that stored it, how often and by which lines it was refused, and what
    # the patch changed there.  The store rule's model here (a cell takes
    # the first byte other than 0xFF offered to it; any byte offered later
    # is refused; none past 0x7FFE is kept; a record at 0x8000 or above is
    # skipped) is held to the native console's
    # every block and to the storing lines its summary names, so that what
    # the page is held to is the native run's.  A string where the model
    # and the native run differ.
    stored = [0] * image_size
    refusals = [[] for _ in range(image_size)]
    order = []
    for line, address, values in records_of(data):
        if address >= 0x8000:
            continue
        for at, value in enumerate(values):
            cell = address + at
            if cell >= image_size:
                order.append((cell, True, line))
            elif stored[cell]:
                refusals[cell].append(line)
                order.append((cell, False, line))
            elif value != 0xFF:
                stored[cell] = line
    blocks = console_blocks(expected['stdout'])
    lines = data.split(b'\n')
    for index, (cell, dropped, line) in enumerate(order):
        if index >= len(blocks):
            return 'the native console has %d blocks, the model %d' % (len(blocks), len(order))
        address, was_dropped, number, text = blocks[index]
        wrapped = (line + 32768) % 65536 - 32768
        if ((address, was_dropped, number) != (cell & 0xFFFF, dropped, wrapped)
                or text.encode('latin-1') != lines[line - 1]):
            return 'block %d: the native console %r, the model %r' % (
                index, blocks[index], (cell, dropped, line))
    if len(blocks) != len(order):
        return 'the native console has %d blocks, the model %d' % (len(blocks), len(order))
    named = list(re.finditer(r': warning: [\d,]+ bytes? at 0x([0-9A-F]{4})(?:-0x([0-9A-F]{4}))? '
                             r'ignored: line (\d+) already stored',
                             expected['stderr'].decode()))
    if not named and any(not dropped for _, dropped, _ in order):
        return 'the native summary names no storing line:\n' + expected['stderr'].decode()
    for found in named:
        first = int(found.group(1), 16)
        last = int(found.group(2) or found.group(1), 16)
        for cell in range(first, last + 1):
            if stored[cell] != int(found.group(3)):
                return 'cell 0x%04X: stored by line %d, the native summary says %s' % (
                    cell, stored[cell], found.group(3))
    image = expected['files']['out.bin'].ljust(image_size, b'\xFF')
    patched = {int(a, 16): (int(old, 16), int(new, 16)) for a, old, new in re.findall(
        r'^changed ad:0x([0-9a-f]{4}) 0x([0-9a-f]{2})->0x([0-9a-f]{2})',
        expected['stdout'].decode('latin-1'), re.M)}
    facts = {}
    for cell in range(image_size):
        fact = {'value': image[cell], 'stored': stored[cell],
                'refused': refusals[cell], 'patched': None}
        if cell in patched:
            old, new = patched[cell]
            pattern = bytes([image[cell - 1], old, image[cell + 1], image[cell + 2]])
            fact['patched'] = (old, pattern.hex(' ').upper(), new)
        facts[cell] = fact
    return facts


def shown_fact(text):
    # What the page's text of a cell's facts says, read back.
    fact = {'refused': None, 'patched': None}
    head = re.match(r'0x([0-9A-F]{4})  value 0x([0-9A-F]{2})  (?:stored by line (\d+)|'
                    r'(erased: no record stored it))', text)
    if not head:
        return None
    fact['value'] = int(head.group(2), 16)
    fact['stored'] = int(head.group(3)) if head.group(3) else 0
    refused = re.search(r'\nrefused (once|([\d,]+) times), (?:by line (\d+)|'
                        r'first by line (\d+), last by line (\d+))', text)
    if refused:
        fact['refused'] = (1 if refused.group(1) == 'once' else
                           int(refused.group(2).replace(',', '')),
                           int(refused.group(3) or refused.group(4)),
                           int(refused.group(3) or refused.group(5)))
    elif fact['stored'] and '\nnever refused' not in text:
        return None
    patched = re.search(r'\npatched: 0x([0-9A-F]{2}) of ((?:[0-9A-F]{2} ){3}[0-9A-F]{2}) '
                        r'became 0x([0-9A-F]{2})', text)
    if patched:
        fact['patched'] = (int(patched.group(1), 16), patched.group(2),
                           int(patched.group(3), 16))
    return fact


def facts_cells(facts, most=3000):
    # The cells whose facts are checked: every cell stored or refused (an
    # even sample of `most` where there are more) and a few erased ones.
    busy = [cell for cell in range(image_size)
            if facts[cell]['stored'] or facts[cell]['refused']]
    if len(busy) > most:
        busy = busy[::len(busy) // most + 1]
    erased = [cell for cell in (0, 0x2000, 0x7FFE) if cell not in busy]
    return busy + erased


def facts_fault(shown, facts, cells):
    # How the page's facts of `cells` (from facts_expression) differ from
    # the expected ones; '' where they do not.
    for cell, (text, links) in zip(cells, shown):
        fact = shown_fact(text)
        if fact is None:
            return 'cell 0x%04X: the page says %r' % (cell, text)
        want = facts[cell]
        refused = want['refused']
        want = {'value': want['value'], 'stored': want['stored'],
                'refused': (len(refused), refused[0], refused[-1]) if refused else None,
                'patched': want['patched']}
        if fact != want:
            return 'cell 0x%04X: the page says %r, the native run %r' % (cell, text, want)
        for label, line in links:
            if label != 'line ' + line:
                return 'cell 0x%04X: the link %r goes to line %s' % (cell, label, line)
    return ''


def many_records(rng, count=2500):
    # Plain records over the whole image and a little past it, many over
    # cells stored already, some with the patch's pattern: enough of them
    # that the storing lines are kept by cell.
    text = b'S00600004844521B\n'
    for _ in range(count):
        address = rng.choice([rng.randrange(0, 0x7FF0), rng.randrange(0x7FF0, 0x8008)])
        values = bytes(rng.choice([0xFF, rng.randrange(256), rng.randrange(256)])
                       for _ in range(rng.randint(1, 12)))
        if rng.random() < 0.05:
            values = b'\xF8\x33\x38\xB9'
        text += record('1', address, values)
    return text + b'S9030000FC\n'


def many_lines():
    # More lines than the console's line numbers hold: refusals on lines
    # 40,000 and 70,002, which the console shows as -25536 and 4466.
    filler = record('1', 0x0200, b'\xFF')
    lines = [filler] * 70002
    lines[39998] = record('1', 0x0100, b'\x11')
    lines[39999] = record('1', 0x0100, b'\x22')
    lines[70000] = record('1', 0x0101, b'\x33')
    lines[70001] = record('1', 0x0101, b'\x44')
    return b''.join(lines)


# A page expression whose value is a JSON text: the lines the console's
# links go to.
console_links_expression = """JSON.stringify(Array.prototype.map.call(
    document.querySelectorAll('#console a[data-line]'),
    function (a) { return [a.textContent, a.dataset.line]; }))"""

# A page expression: '' when the input view's marked line leaves the next
# one below it, at the view's left, or what it does instead.
marked_line_expression = """(function () {
    var here = document.querySelector('#input-view .here');
    var next = here && here.nextElementSibling;
    if (!next)
      return 'the view has no line after the marked one';
    var box = here.getBoundingClientRect();
    var after = next.getBoundingClientRect();
    var view = document.getElementById('input-view').getBoundingClientRect();
    if (after.top < box.bottom - 1 || after.left > view.left + 20)
      return 'the line after the marked one sits at ' + after.left + ',' +
             after.top + ', beside it (' + box.left + ',' + box.top + '-' +
             box.bottom + ')';
    return '';
    })()"""


# The texts the page shows in a language other than `arguments[0]`: each
# visible text and each title, placeholder and label, outside the tool's
# own words (the console, the explanations, the command line, the input
# view), the facts in figures (sums, addresses, the ranges) and what is
# marked as in a language of its own (the tool's line that the status line
# quotes, each language's name in the switch).  A text is
# English where it holds a word of three letters or more once the names
# the page shows as they are (files, out.bin, ROM, MiB, CRC-32...) are taken
# out, Japanese where it holds kana, kanji or full-width forms.
misplaced_script = r"""
    var language = arguments[0];
    var japanese = /[\u3000-\u30FF\u4E00-\u9FFF\uFF00-\uFFEF]/;
    var names = /[\w.-]+\.(srec|bin)|romtidy|ROM|MiB|CRC-32|SHA-256|0x[0-9A-F]+|F8 33 38 B9/g;
    var theirs = 'pre, code, #command, dd, #zoom, #ranges';
    function wrong(text) {
      var rest = text.replace(names, '');
      return language === 'ja' ? /[A-Za-z]{3,}/.test(rest) : japanese.test(rest);
    }
    var found = [];
    var walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (var node = walk.nextNode(); node; node = walk.nextNode()) {
      var parent = node.parentElement;
      if (parent.closest(theirs) || parent.closest('[hidden]') ||
          parent.getClientRects().length === 0 ||
          parent.closest('[lang]').lang !== language)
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
