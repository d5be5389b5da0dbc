# GCC builds link with gold where it is there: it links the ~180 executables and modules of a
# build in about half the time of the default linker, most of all with the sanitizers' runtimes.
# With clang's sanitizer runtimes gold warns about every symbol of theirs it cannot export, so
# clang builds (the sanitizer and fuzz builds) link with mold, which needed a third of gold's
# processor time for the sanitizer build's links, or else with lld.
include(CheckLinkerFlag)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  check_linker_flag(CXX -fuse-ld=gold SYLVANE_HAVE_GOLD)
  if(SYLVANE_HAVE_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  check_linker_flag(CXX -fuse-ld=mold SYLVANE_HAVE_MOLD)
  check_linker_flag(CXX -fuse-ld=lld SYLVANE_HAVE_LLD)
  if(SYLVANE_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  elseif(SYLVANE_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
