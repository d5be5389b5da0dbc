# sylvane_add_plugin: builds one plug-in library the way the host loads it.
#
#   sylvane_add_plugin(NAME <Name> SOURCES <files...> [LIBS <libs...>] EXPORTS <list file>
#                      [DEMO_SCENE <scene file>] [OUTPUT_DIRECTORY <dir>] [DEFINITIONS <defs...>]
#                      [TARGET <target>])
#
# Produces the module "<Name>.so" (no lib prefix), compiled with hidden visibility and linked with
# a version script that exports exactly the names of the export list (one per line, '#' starts a
# comment; a name holding "::", a space or a parenthesis is a demangled C++ name) and with
# -Bsymbolic, so the module's own definitions (fmin among them) neither replace nor are replaced by
# the process's. It is never linked against the host. A DEMO_SCENE is embedded in the runner
# (hostsim/README.md describes the scene files) and run by the demo command. TARGET (default: NAME)
# names the build target, so that a test can build another module of the same file name into an
# OUTPUT_DIRECTORY of its own.

# Writes the linker version script of an export list; the list is read at configure time.
function(sylvane_write_version_script list_file script_file)
  file(STRINGS ${list_file} lines)
  set(c_names "")
  set(cxx_names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "::| |\\(")
      string(APPEND cxx_names "      \"${line}\";\n")
    else()
      string(APPEND c_names "    ${line};\n")
    endif()
  endforeach()
  set(text "{\n  global:\n${c_names}")
  if(NOT cxx_names STREQUAL "")
    string(APPEND text "    extern \"C++\" {\n${cxx_names}    };\n")
  endif()
  string(APPEND text "  local: *;\n};\n")
  file(CONFIGURE OUTPUT ${script_file} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
endfunction()

function(sylvane_add_plugin)
  cmake_parse_arguments(ARG "" "NAME;TARGET;EXPORTS;DEMO_SCENE;OUTPUT_DIRECTORY" "SOURCES;LIBS;DEFINITIONS"
                        ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_EXPORTS OR NOT ARG_SOURCES)
    message(FATAL_ERROR "sylvane_add_plugin needs NAME, SOURCES and EXPORTS")
  endif()
  set(target ${ARG_NAME})
  if(ARG_TARGET)
    set(target ${ARG_TARGET})
  endif()
  get_filename_component(exports ${ARG_EXPORTS} ABSOLUTE)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.version)
  sylvane_write_version_script(${exports} ${script})

  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME ${ARG_NAME}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    LINK_DEPENDS "${script};${exports}")
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${target} PRIVATE frame ${ARG_LIBS})
  # --no-undefined-version: a listed name the module does not define fails the link.
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${script} -Wl,-Bsymbolic -Wl,--no-undefined-version)

  if(ARG_DEMO_SCENE)
    get_filename_component(scene ${ARG_DEMO_SCENE} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY SYLVANE_DEMO_PLUGINS ${ARG_NAME})
    set_property(GLOBAL PROPERTY SYLVANE_DEMO_SCENE_${ARG_NAME} ${scene})
  endif()
endfunction()
