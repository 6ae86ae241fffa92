# Assembles romtidy.html: web/page.html with the page's style, its texts in
# both languages (web/texts.js, first in the page's script), its script and
# the worker's module (the SINGLE_FILE module of the page's build, the
# WebAssembly inlined) put in place, so that the page needs no other file:
#   cmake -D web=web -D module=build/romtidy_page.js -D version=2.0.0
#         -D to=build/romtidy.html -P cmake/page.cmake
# Each part goes inside an element that the HTML parser ends only at its
# closing tag, so a part that holds "</style", "</script" or "<!--" would
# end it early: the assembly fails instead.
file(READ ${web}/page.html page)
file(READ ${web}/page.css style)
file(READ ${web}/texts.js texts)
file(READ ${web}/page.js script)
file(READ ${module} worker)
foreach(part style texts script worker)
  string(TOLOWER "${${part}}" lower)
  foreach(ending "</style" "</script" "<!--")
    string(FIND "${lower}" "${ending}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "page.cmake: the ${part} holds ${ending}")
    endif()
  endforeach()
endforeach()
foreach(marker "/*romtidy:style*/" "/*romtidy:texts*/" "/*romtidy:script*/"
               "/*romtidy:worker*/" "%version%")
  string(FIND "${page}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "page.cmake: web/page.html has no ${marker}")
  endif()
endforeach()
string(REPLACE "%version%" "${version}" page "${page}")
string(REPLACE "/*romtidy:style*/" "${style}" page "${page}")
string(REPLACE "/*romtidy:worker*/" "${worker}" page "${page}")
string(REPLACE "/*romtidy:texts*/" "${texts}" page "${page}")
string(REPLACE "/*romtidy:script*/" "${script}" page "${page}")
file(WRITE ${to} "${page}")
