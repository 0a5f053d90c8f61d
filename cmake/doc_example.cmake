# ahuff_doc_example(PAGE LANG OUT): writes the first ```LANG block of the
# Markdown page PAGE to OUT, at configure time (a change to the page
# configures again), so that the tests build and run the examples that the
# pages show.
function(ahuff_doc_example page lang out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
  file(READ ${page} text)
  string(FIND "${text}" "\n```${lang}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${page} has no ${lang} example")
  endif()
  string(LENGTH "\n```${lang}\n" fence)
  math(EXPR start "${start} + ${fence}")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n```" end)
  string(SUBSTRING "${rest}" 0 ${end} code)
  file(CONFIGURE OUTPUT ${out} CONTENT "${code}\n" @ONLY)
endfunction()
