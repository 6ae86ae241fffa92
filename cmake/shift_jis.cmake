# Makes the Shift JIS (code page 932) bytes of every Japanese text from its
# UTF-8 text in src/messages.hpp, with the building machine's iconv, into a
# header of the build tree, so that each text is written once, readably:
#   cmake -D iconv=/usr/bin/iconv -D from=src/messages.hpp
#         -D to=build/generated/shift_jis_texts.hpp -P cmake/shift_jis.cmake
# Each `inline constexpr char NAME_utf8[] = "...";` there, one string
# literal whose only escapes are \t and \n, gives `NAME_sjis`, the same
# text as iconv -f UTF-8 -t CP932 gives it, written as escapes so that the
# header is ASCII and means the same bytes to every compiler.  The bytes
# depend on no target: a cross, Windows or WebAssembly build gets those of
# a native one.  A text iconv can't convert, or one written otherwise,
# fails the build.
cmake_minimum_required(VERSION 3.16)
file(READ "${from}" source)
get_filename_component(dir "${to}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
set(scratch "${to}.text")

string(REGEX MATCHALL "_utf8\\[\\] =" declared "${source}")
list(LENGTH declared declared)
set(pattern
    "inline constexpr char ([a-z0-9_]+)_utf8\\[\\] =[ \n]*\"([^\"]*)\";")
string(CONCAT header "// Made by cmake/shift_jis.cmake from src/messages.hpp: each\n"
           "// Japanese text's Shift JIS bytes, as iconv -f UTF-8 -t CP932\n"
           "// gives them.  Edit the UTF-8 text there, not this file.\n"
           "#ifndef ROMTIDY_SHIFT_JIS_TEXTS_HPP\n"
           "#define ROMTIDY_SHIFT_JIS_TEXTS_HPP\n\n")
set(count 0)
set(rest "${source}")
while(TRUE)
  string(REGEX MATCH "${pattern}" found "${rest}")
  if(NOT found)
    break()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(text "${CMAKE_MATCH_2}")
  string(FIND "${rest}" "${found}" at)
  string(LENGTH "${found}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${rest}" ${at} -1 rest)

  string(REPLACE "\\t" "\t" text "${text}")
  string(REPLACE "\\n" "\n" text "${text}")
  string(FIND "${text}" "\\" escape)
  if(NOT escape EQUAL -1)
    message(FATAL_ERROR "shift_jis.cmake: ${name}_utf8 has an escape other "
                        "than \\t and \\n")
  endif()
  file(WRITE "${scratch}" "${text}")
  execute_process(COMMAND "${iconv}" -f UTF-8 -t CP932 "${scratch}"
                  OUTPUT_FILE "${scratch}.sjis" RESULT_VARIABLE failed
                  ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "shift_jis.cmake: iconv can't make ${name}_utf8 "
                        "Shift JIS: ${why}")
  endif()
  file(READ "${scratch}.sjis" bytes HEX)
  string(TOUPPER "${bytes}" bytes)

  # ASCII as it is, each byte of a two-byte character (a lead byte 0x81 to
  # 0x9F or 0xE0 to 0xFC, then any) as \xHH; a hex digit right after an
  # escape starts a new literal, or it would be read as part of it.
  set(literal "\"")
  set(after_escape FALSE)
  set(trail FALSE)
  string(LENGTH "${bytes}" digits)
  set(i 0)
  while(i LESS digits)
    string(SUBSTRING "${bytes}" ${i} 2 byte)
    math(EXPR i "${i} + 2")
    math(EXPR code "0x${byte}")
    if(trail OR (code GREATER 128 AND code LESS 160) OR
       (code GREATER 223 AND code LESS 253))
      string(APPEND literal "\\x${byte}")
      set(after_escape TRUE)
      if(trail)
        set(trail FALSE)
      else()
        set(trail TRUE)
      endif()
    elseif(code EQUAL 9)
      string(APPEND literal "\\t")
      set(after_escape FALSE)
    elseif(code EQUAL 10)
      string(APPEND literal "\\n")
      set(after_escape FALSE)
    elseif(code LESS 32 OR code GREATER 126 OR code EQUAL 34 OR code EQUAL 92)
      string(APPEND literal "\\x${byte}")
      set(after_escape TRUE)
    else()
      string(ASCII ${code} char)
      if(after_escape AND char MATCHES "[0-9A-Fa-f]")
        string(APPEND literal "\" \"")
      endif()
      string(APPEND literal "${char}")
      set(after_escape FALSE)
    endif()
  endwhile()
  string(APPEND header "inline constexpr char ${name}_sjis[] =\n"
                       "    ${literal}\";\n")
  math(EXPR count "${count} + 1")
endwhile()
file(REMOVE "${scratch}" "${scratch}.sjis")

if(NOT count EQUAL declared)
  message(FATAL_ERROR "shift_jis.cmake: ${declared} Japanese texts in "
                      "${from}, ${count} written as one literal each")
endif()
string(APPEND header "\n// How many there are, for the tests that state each "
                     "one's bytes.\n"
                     "inline constexpr int shift_jis_text_count = ${count};\n"
                     "\n#endif\n")
file(WRITE "${to}" "${header}")
