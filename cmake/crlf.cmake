# Copies the text file `from` to `to` with CR LF line ends, as the Windows
# download carries its text files:
#   cmake -D from=LICENSE -D to=build/LICENSE.txt -P cmake/crlf.cmake
# Line ends already CR LF stay as they are.
file(READ ${from} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
get_filename_component(dir ${to} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${to} "${text}")
