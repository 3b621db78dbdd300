# Hardened binaries, as Debian builds its packages (dpkg-buildflags'
# hardening=+all): position-independent executables, fortified libc calls,
# stack protector and clash protection, read-only relocations bound at start.
# On in the `app` preset, which the Debian package is made from.
option(ORVANE_HARDEN "Build hardened binaries (Linux)" OFF)

if(ORVANE_HARDEN AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # Fortification needs the optimiser (a Debug build would only warn); -U
  # first, for compilers that define it themselves.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
