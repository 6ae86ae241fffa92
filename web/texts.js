// Every text romtidy.html shows, in English and in Japanese: the labels of
// web/page.html (each element there names its entry with data-text, or
// data-text-title, data-text-placeholder, data-text-label for those
// attributes) and the status lines, facts and headings web/page.js writes.
// The tool's own console and explanations are not here: the page shows
// them as the tool printed them.  The tool's constants that a text names
// (the last cell, the erased value, the pattern and the values the patch
// writes) are values put in, from the module, so that no rule of the tool
// is written here.
//
// An entry is {en: TEXT, ja: TEXT}; {name} in a text is a value put in
// where it is shown, and `code` is shown as code.  Where English counts,
// its text is {one: TEXT, other: TEXT}, chosen by the value `count`
// (shown with its thousands grouped); Japanese has one form.  tests/page_texts checks that every entry has
// both languages with the same values, and that every entry the page
// names is here.
'use strict';

var page_texts = {
  // page.html
  intro: {
    en: 'Reads a Motorola S-record file into the {size}-byte ROM image ' +
        '(0x0000\u20130x{last}, erased 0x{erased}), shows what the tool ' +
        'prints, and offers the S-record file and `out.bin` it writes.  ' +
        'Everything runs here, in this page; the file goes nowhere.',
    ja: 'モトローラSレコード形式のファイルを{size}バイトのROMイメージ' +
        '（0x0000\uFF5E0x{last}、消去値0x{erased}）に読み込み、ツールの出力' +
        'を表示して、書き出したSレコードファイルと `out.bin` をダウンロード' +
        'できるようにします。処理はすべてこのページの中で行い、ファイルは' +
        'どこにも送信しません。'
  },
  language: {en: 'Language', ja: '言語'},
  input_section: {en: 'Input', ja: '入力'},
  drop_here: {en: 'Drop an S-record file here',
              ja: 'Sレコードファイルをここにドロップ'},
  or_choose: {en: 'or choose one:', ja: 'または'},
  choose_file: {en: 'Choose a file', ja: 'ファイルを選択'},
  no_file: {en: 'no file chosen', ja: 'ファイルが選択されていません'},
  output_file: {en: 'Output file', ja: '出力ファイル'},
  output_placeholder: {en: 'the input\'s name', ja: '入力ファイルと同じ名前'},
  alternate_title: {en: 'romtidy INPUT OUTPUT -38400',
                    ja: 'romtidy 入力ファイル 出力ファイル -38400'},
  alternate: {en: '`-38400`: the patch writes 0x{to} instead of 0x{from}',
              ja: '`-38400`：パッチで0x{from}の代わりに0x{to}を書き込む'},
  run: {en: 'Run', ja: '実行'},
  run_again: {en: 'Run again', ja: '再実行'},
  cancel: {en: 'Cancel', ja: '取り消し'},
  progress: {en: 'Input read', ja: '入力ファイルの読み込み'},
  bin_length: {en: 'out.bin length', ja: 'out.bin の長さ'},
  bin_sum: {en: '16-bit sum', ja: '16ビットサム'},
  bin_crc: {en: 'CRC-32', ja: 'CRC-32'},
  bin_sha: {en: 'SHA-256', ja: 'SHA-256'},
  image: {en: 'The image', ja: 'ROMイメージ'},
  map_label: {
    en: 'The image, {per_row} cells a row from 0x{first}; arrow keys move ' +
        'the focus',
    ja: 'ROMイメージ（0x{first}から1行{per_row}セル）。矢印キーでフォーカス' +
        'を移動'
  },
  stored_large: {en: 'The stored range large', ja: '格納範囲を拡大表示'},
  around_focus: {en: 'Around the focus', ja: 'フォーカス周辺'},
  failed_image: {
    en: 'The run failed: this is the image as it stood when the run ' +
        'stopped, and nothing was written.',
    ja: '実行に失敗しました。これは停止した時点のイメージで、ファイルは' +
        '何も書き込んでいません。'
  },
  stored_ranges: {en: 'Stored ranges', ja: '格納範囲'},
  standard_output: {en: 'Standard output', ja: '標準出力'},
  standard_error: {en: 'Standard error', ja: '標準エラー出力'},
  the_input: {en: 'The input', ja: '入力ファイル'},

  // page.js: the run and its status line.  A status line that ends in a
  // colon is followed by a line in its own words: the first warning or
  // error of the explanations, or the browser's reason.
  running: {en: 'Running\u2026', ja: '実行中\u2026'},
  cancelled: {en: 'Cancelled: the run was stopped.',
              ja: '取り消し：実行を中止しました。'},
  done: {en: 'Done in {seconds} s: exit status 0.',
         ja: '完了（{seconds} 秒）：終了ステータス 0'},
  done_warned: {
    en: {one: 'Done in {seconds} s: exit status 0, 1 warning: ',
         other: 'Done in {seconds} s: exit status 0, {count} warnings: '},
    ja: '完了（{seconds} 秒）：終了ステータス 0、警告 {count} 件：'
  },
  failed: {en: 'Failed, exit status {status}, nothing to download.',
           ja: '失敗：終了ステータス {status}、ダウンロードできるファイルはありません'},
  failed_at: {en: 'Failed, exit status {status}, nothing to download: ',
              ja: '失敗：終了ステータス {status}、ダウンロードできるファイルは' +
                  'ありません：'},
  changed_on_disk: {en: 'The file changed on disk: choose it again.',
                    ja: 'ファイルがディスク上で変更されました。もう一度選択し' +
                        'てください。'},
  page_failed: {en: 'The page failed to run the tool: ',
                ja: 'ページでツールを実行できませんでした：'},
  worker_failed: {en: 'The worker failed: ',
                  ja: 'ワーカーでエラーが発生しました：'},
  bytes_read: {en: '{read} of {size} bytes read',
               ja: '{read} / {size} バイト読み込み済み'},
  mebibytes_read: {en: '{read} of {size} MiB read',
                   ja: '{read} / {size} MiB 読み込み済み'},

  // page.js: the outputs
  download: {en: 'Download {name}', ja: '{name} をダウンロード'},
  bytes: {en: {one: '{count} byte', other: '{count} bytes'},
          ja: '{count} バイト'},

  // page.js: the map, its legend and a cell's facts
  erased: {en: 'erased (0x{erased}, no record stored it)',
           ja: '消去状態（0x{erased}、どのレコードも格納していない）'},
  stored: {en: 'stored', ja: '格納済み'},
  refused: {en: 'refused at least once (a dot)',
            ja: '上書きを無視したセル（点で表示）'},
  patched: {en: 'patched (an edge)', ja: 'パッチ適用（縁で表示）'},
  legend_count: {en: '{state}: {count}', ja: '{state}：{count}'},
  dropped: {en: {one: '1 byte dropped past 0x{last}',
                 other: '{count} bytes dropped past 0x{last}'},
            ja: '0x{last} より後の {count} バイトを破棄'},
  cell_value: {en: '{address}  value 0x{value}', ja: '{address}  値 0x{value}'},
  cell_erased: {en: 'erased: no record stored it',
                ja: '消去状態：どのレコードも格納していない'},
  cell_stored: {en: 'stored by {line}', ja: '{line}で格納'},
  line: {en: 'line {line}', ja: '{line} 行目'},
  refused_by: {en: {one: 'refused once, by {line}',
                    other: 'refused {count} times, by {line}'},
               ja: '上書きを {count} 回無視（{line}）'},
  refused_first_last: {
    en: 'refused {count} times, first by {first}, last by {last}',
    ja: '上書きを {count} 回無視（最初は{first}、最後は{last}）'
  },
  never_refused: {en: 'never refused', ja: '上書きの無視なし'},
  cell_patched: {en: 'patched: 0x{from} of {pattern} became 0x{value}',
                 ja: 'パッチ適用：{pattern} の 0x{from} を 0x{value} に変更'},

  // page.js: the stored ranges
  nothing_stored: {en: 'Nothing stored: out.bin is empty.',
                   ja: '格納データなし：out.bin は空です'},
  ranges: {en: {one: '{count} range, {bytes} bytes',
                other: '{count} ranges, {bytes} bytes'},
           ja: '{count} 範囲、{bytes} バイト'},
  ranges_listed: {en: ' (the first {count} listed)',
                  ja: '（先頭の {count} 範囲を表示）'},

  // page.js: the console, the explanations and the view of the input
  more: {en: '\u2026 and {rest} bytes more ({total} in all), not shown.',
         ja: '\u2026 残りの {rest} バイト（全 {total} バイト）は表示していません'},
  input_at: {en: 'The input: {name}, line {line}',
             ja: '入力ファイル：{name}、{line} 行目'},
  input_at_column: {en: 'The input: {name}, line {line}, column {column}',
                    ja: '入力ファイル：{name}、{line} 行目、{column} 桁目'},
  reading: {en: 'reading\u2026', ja: '読み込み中\u2026'},
  no_such_line: {en: '(the input has no line {line})',
                 ja: '（入力ファイルに {line} 行目はありません）'}
};

var page_languages = ['en', 'ja'];

// The language of the page for the browser's list of languages
// (navigator.languages): the first of them that the page speaks, English
// when none is.
function page_language(languages) {
  for (var i = 0; i < languages.length; ++i) {
    var primary = String(languages[i]).toLowerCase().split('-')[0];
    if (page_languages.indexOf(primary) >= 0)
      return primary;
  }
  return 'en';
}

// The text of entry `key` in `language`, with `values` put in.  Each value
// is taken as it is: page.js escapes what it shows as HTML.
function page_text(language, key, values) {
  var entry = page_texts[key];
  if (!entry)
    throw new Error('no text ' + key);
  var text = entry[language];
  values = values || {};
  if (typeof text === 'object')
    text = values.count === 1 ? text.one : text.other;
  return text.replace(/\{(\w+)\}/g, function (whole, name) {
    if (!(name in values))
      throw new Error('text ' + key + ' needs ' + name);
    var value = values[name];
    return name === 'count' && typeof value === 'number'
               ? value.toLocaleString('en') : String(value);
  });
}

if (typeof module !== 'undefined')
  module.exports = {page_texts: page_texts, page_languages: page_languages,
                    page_language: page_language, page_text: page_text};
