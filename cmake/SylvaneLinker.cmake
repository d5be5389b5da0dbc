# GCC builds link with gold where it is there: it links the ~180 executables and modules of a
# build in about half the time of the default linker, most of all with the sanitizers' runtimes.
# (With clang's sanitizer runtimes it warns about every symbol of theirs it cannot export.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=gold SYLVANE_HAVE_GOLD)
  if(SYLVANE_HAVE_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()
