# Compares two help2man pages, leaving out the .TH line (it holds the month
# the page was made). Usage: cmake -DKEPT=a.1 -DMADE=b.1 -P same_man_page.cmake
foreach(which KEPT MADE)
  # Read as UTF-8: by default file(STRINGS) keeps only ASCII runs and would
  # miss a change in a Chinese page.
  file(STRINGS ${${which}} lines ENCODING UTF-8)
  list(FILTER lines EXCLUDE REGEX "^\\.TH ")
  set(${which}_LINES "${lines}")
endforeach()
if(NOT KEPT_LINES STREQUAL MADE_LINES)
  message(FATAL_ERROR "${KEPT} is out of date: copy ${MADE} over it")
endif()
