# Installs the build into a fresh prefix and checks that both programs, the
# desktop entry and the icons land where a desktop looks for them.
# Run with -DBUILD_DIR=<build tree> -DPREFIX=<scratch folder>.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(path bin/kelvora bin/kelvora-cli share/applications/kelvora.desktop
             share/icons/hicolor/scalable/apps/kelvora.svg share/icons/hicolor/256x256/apps/kelvora.png)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

file(STRINGS "${PREFIX}/share/applications/kelvora.desktop" entry)
foreach(line "[Desktop Entry]" "Type=Application" "Exec=kelvora" "Icon=kelvora" "Terminal=false")
  list(FIND entry "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks the line ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
