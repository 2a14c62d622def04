# Installs the build into a fresh prefix and checks that the program, its
# desktop entries, its icon and its skins land where a Linux desktop finds
# them, and that the entries start the installed program's name.
# Run as: cmake -DBUILD_DIR=... -DPREFIX=... -P CheckInstall.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(path
    bin/tavlo
    share/applications/tavlo.desktop
    share/applications/tavlo-send-to.desktop
    share/icons/hicolor/64x64/apps/tavlo.png
    share/tavlo/skins/icons/203.png)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${PREFIX}/share/tavlo/skins/skinsAll")
  message(FATAL_ERROR "the skins' description files are not installed")
endif()
file(GLOB left_over "${PREFIX}/share/tavlo/skins/CMakeLists.txt" "${PREFIX}/share/tavlo/skins/generator")
if(left_over)
  message(FATAL_ERROR "build files installed with the skins: ${left_over}")
endif()
file(STRINGS "${PREFIX}/share/applications/tavlo.desktop" launcher_exec REGEX "^Exec=")
file(STRINGS "${PREFIX}/share/applications/tavlo.desktop" launcher_icon REGEX "^Icon=")
file(STRINGS "${PREFIX}/share/applications/tavlo-send-to.desktop" send_exec REGEX "^Exec=")
if(NOT launcher_exec STREQUAL "Exec=tavlo" OR NOT launcher_icon STREQUAL "Icon=tavlo"
   OR NOT send_exec STREQUAL "Exec=tavlo --send-to %F")
  message(FATAL_ERROR "desktop entries: '${launcher_exec}' '${launcher_icon}' '${send_exec}'")
endif()
execute_process(COMMAND "${PREFIX}/bin/tavlo" --help RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "--send-to")
  message(FATAL_ERROR "the installed program does not run: ${rc} ${out}")
endif()
message(STATUS "installed into ${PREFIX}")
