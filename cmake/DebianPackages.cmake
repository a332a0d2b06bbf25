# What the configure step looks for, and the Debian package each comes with, so that a missing
# one is named with its package and the command that installs it (scripts/setup) instead of
# pkg-config's bare "not found". scripts/check-setup checks the pkg-config rows against the
# package that owns each module's .pc file.
set(BEAMORA_DEBIAN_PACKAGES
  # pkg-config modules (beamora_pkg_check_modules)
  cairo=libcairo2-dev
  fontconfig=libfontconfig-dev
  libavcodec=libavcodec-dev
  libavformat=libavformat-dev
  libavutil=libavutil-dev
  libcrypto=libssl-dev
  libcurl=libcurl4-openssl-dev
  libpipewire-0.3=libpipewire-0.3-dev
  libpng=libpng-dev
  libpulse=libpulse-dev
  libpulse-simple=libpulse-dev
  libswscale=libswscale-dev
  libsystemd=libsystemd-dev
  libturbojpeg=libturbojpeg0-dev
  lzo2=liblzo2-dev
  openssl=libssl-dev
  pangocairo=libpango1.0-dev
  pixman-1=libpixman-1-dev
  wayland-client=libwayland-dev
  wayland-protocols=wayland-protocols
  x11=libx11-dev
  x264=libx264-dev
  xcomposite=libxcomposite-dev
  xdamage=libxdamage-dev
  xext=libxext-dev
  xi=libxi-dev
  xrandr=libxrandr-dev
  xres=libxres-dev
  xscrnsaver=libxss-dev
  xtst=libxtst-dev
  # CMake packages (beamora_find_package)
  Boost=libboost-thread-dev
  GTest=libgtest-dev
  PkgConfig=pkg-config
  X11=libx11-dev
  benchmark=libbenchmark-dev
  # programs (beamora_find_program)
  msgfmt=gettext
  wayland-scanner=libwayland-bin
)

# The Debian package of a module, CMake package or program, into var ("" when the table lacks it).
function(beamora_debian_package var name)
  set(package "")
  foreach(row ${BEAMORA_DEBIAN_PACKAGES})
    if(row MATCHES "^([^=]+)=(.+)$" AND CMAKE_MATCH_1 STREQUAL name)
      set(package ${CMAKE_MATCH_2})
      break()
    endif()
  endforeach()
  set(${var} "${package}" PARENT_SCOPE)
endfunction()

# Ends the configure step naming what is missing (each name a row of the table) and its packages.
function(beamora_missing kind)
  set(lines "")
  set(packages "")
  foreach(name ${ARGN})
    beamora_debian_package(package ${name})
    if(package)
      string(APPEND lines "\n  ${kind} ${name}: from the Debian package ${package}")
      list(APPEND packages ${package})
    else()
      string(APPEND lines "\n  ${kind} ${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(JOIN packages " " packages)
  # NOTICE keeps the lines as they are (an error's text is re-wrapped).
  message(NOTICE "\nNot found:${lines}\n"
          "Run scripts/setup: it installs every Debian package the build and the tests need "
          "(here: ${packages}), through sudo or as root. Then build again.\n")
  message(FATAL_ERROR "missing: ${ARGN}")
endfunction()

# beamora_pkg_check_modules(PREFIX module...): pkg_check_modules(PREFIX REQUIRED IMPORTED_TARGET
# module...), naming each missing module and its package.
function(beamora_pkg_check_modules prefix)
  find_package(PkgConfig QUIET)
  if(NOT PKG_CONFIG_FOUND)
    beamora_missing(program PkgConfig)
  endif()
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${ARGN})
  if(NOT ${prefix}_FOUND)
    set(missing "")
    foreach(module ${ARGN})
      execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --exists ${module} RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        list(APPEND missing ${module})
      endif()
    endforeach()
    beamora_missing("pkg-config module" ${missing})
  endif()
  # The imported target is global to the directory; what pkg_check_modules set for the caller
  # (include folders, flags) goes up too.
  foreach(suffix FOUND LIBRARIES LINK_LIBRARIES LIBRARY_DIRS INCLUDE_DIRS CFLAGS CFLAGS_OTHER LDFLAGS
                 LDFLAGS_OTHER VERSION)
    set(${prefix}_${suffix} "${${prefix}_${suffix}}" PARENT_SCOPE)
  endforeach()
endfunction()

# beamora_find_package(Name ...): find_package(Name ... REQUIRED), naming its package when missing.
macro(beamora_find_package name)
  find_package(${name} ${ARGN} QUIET)
  if(NOT ${name}_FOUND)
    beamora_missing("CMake package" ${name})
  endif()
endmacro()

# beamora_find_program(VAR name): find_program(VAR name REQUIRED), naming its package when missing.
function(beamora_find_program var name)
  find_program(${var} ${name})
  if(NOT ${var})
    beamora_missing(program ${name})
  endif()
endfunction()
