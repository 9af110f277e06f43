# Assembles the one page the window shows from its sources in UI_DIR and writes it to OUTPUT:
#   cmake -DUI_DIR=core/ui -DOUTPUT=build/core/ui/page.html -P cmake/assemble_page.cmake
# The markup, page.html, names the other sources on lines of their own, "@include NAME"; each such line
# becomes the text of that file, so the style sheet and the scripts are inline, as a page loaded from a
# string needs. Every .css and .js file of the folder must be included exactly once: a module added to the
# folder and left out of the page, or included twice, stops the build instead of the page.
# @SPLASH_SHOWN_MS@ and @SPLASH_FADE_MS@ become the numbers of kSplashShown and kSplashFade in page.h, the
# one place those times are written.
cmake_minimum_required(VERSION 3.25)

get_filename_component(UI_DIR "${UI_DIR}" ABSOLUTE)
file(READ "${UI_DIR}/page.h" header)
foreach(pair "SPLASH_SHOWN_MS=kSplashShown" "SPLASH_FADE_MS=kSplashFade")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 token)
  list(GET pair 1 constant)
  if(NOT header MATCHES "${constant}{([0-9]+)}")
    message(FATAL_ERROR "${UI_DIR}/page.h: no ${constant}{N} with N a number of milliseconds")
  endif()
  set(${token} "${CMAKE_MATCH_1}")
endforeach()

file(READ "${UI_DIR}/page.html" page)
file(GLOB modules RELATIVE "${UI_DIR}" "${UI_DIR}/*.css" "${UI_DIR}/*.js")
string(REGEX MATCHALL "\n@include [^\n]*" directives "${page}")
set(included "")
foreach(directive IN LISTS directives)
  string(REGEX REPLACE "^\n@include " "" name "${directive}")
  if(NOT name IN_LIST modules)
    message(FATAL_ERROR "${UI_DIR}/page.html includes ${name}, which is no .css or .js file of the folder")
  endif()
  if(name IN_LIST included)
    message(FATAL_ERROR "${UI_DIR}/page.html includes ${name} twice")
  endif()
  list(APPEND included "${name}")
  file(READ "${UI_DIR}/${name}" text)
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "${directive}\n" "\n${text}\n" page "${page}")
endforeach()
foreach(name IN LISTS modules)
  if(NOT name IN_LIST included)
    message(FATAL_ERROR "${UI_DIR}/${name} is not included by page.html")
  endif()
endforeach()

foreach(token SPLASH_SHOWN_MS SPLASH_FADE_MS)
  string(REPLACE "@${token}@" "${${token}}" page "${page}")
endforeach()
if(page MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "${UI_DIR}: ${CMAKE_MATCH_0} is not a value the build writes in")
endif()

file(WRITE "${OUTPUT}" "${page}")
