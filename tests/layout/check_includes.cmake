# Fails, naming each offending include, when a source file includes across a forbidden arrow.
# Run as: cmake -DROOT=<source root> -P check_includes.cmake
set(violations "")

# Appends "<file>: <include>" to violations for every include of file that matches pattern and
# not allowed (a regular expression; empty: none allowed).
function(check_includes file pattern allowed)
  file(STRINGS ${file} lines REGEX "^#include \"${pattern}")
  file(RELATIVE_PATH name ${ROOT} ${file})
  foreach(line ${lines})
    if(allowed AND line MATCHES "${allowed}")
      continue()
    endif()
    list(APPEND violations "${name}: ${line}")
  endforeach()
  set(violations ${violations} PARENT_SCOPE)
endfunction()

file(GLOB plugins RELATIVE ${ROOT}/plugins ${ROOT}/plugins/*)
foreach(plugin ${plugins})
  if(NOT IS_DIRECTORY ${ROOT}/plugins/${plugin})
    continue()
  endif()
  file(GLOB_RECURSE sources ${ROOT}/plugins/${plugin}/*.h ${ROOT}/plugins/${plugin}/*.cpp)
  foreach(source ${sources})
    check_includes(${source} "plugins/" "#include \"plugins/${plugin}/")
    if(NOT source MATCHES "/demo/")
      check_includes(${source} "hostsim/" "")
    endif()
  endforeach()
endforeach()

foreach(floor frame numerics fft safefile formats granger)
  file(GLOB_RECURSE sources ${ROOT}/${floor}/*.h ${ROOT}/${floor}/*.cpp)
  foreach(source ${sources})
    check_includes(${source} "(plugins|hostsim)/" "")
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes across the folders' arrows:\n  ${text}")
endif()
message(STATUS "no include crosses the folders' arrows")
