# The linker of the developer presets: ORVANE_LINKER=lld links the many test
# programs, with their debug information, in a fraction of the time GNU ld
# takes. Empty (the `app` preset, users and packagers) keeps the toolchain's
# own linker.
set(ORVANE_LINKER "" CACHE STRING "Linker for -fuse-ld= (lld in the developer presets); empty: the default")
if(ORVANE_LINKER)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${ORVANE_LINKER}" ORVANE_HAS_LINKER_${ORVANE_LINKER})
  if(ORVANE_HAS_LINKER_${ORVANE_LINKER})
    add_link_options("-fuse-ld=${ORVANE_LINKER}")
  else()
    message(WARNING "-fuse-ld=${ORVANE_LINKER} does not work here (Debian: apt-get install lld); "
                    "the default linker is used")
  endif()
endif()
