# Installs the build into a fresh prefix and checks that both programs, the
# desktop entry, the icons and the shell completions land where a desktop and
# the shells look for them.
# Run with -DBUILD_DIR=<build tree> -DPREFIX=<scratch folder>.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(path bin/kelvora bin/kelvora-cli share/applications/kelvora.desktop
             share/icons/hicolor/scalable/apps/kelvora.svg share/icons/hicolor/256x256/apps/kelvora.png
             share/bash-completion/completions/kelvora-cli share/zsh/vendor-completions/_kelvora-cli
             share/fish/vendor_completions.d/kelvora-cli.fish)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

file(STRINGS "${PREFIX}/share/applications/kelvora.desktop" entry)
foreach(line "[Desktop Entry]" "Type=Application" "Exec=kelvora" "Icon=kelvora" "Terminal=false"
             "Categories=Network;")
  list(FIND entry "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks the line ${line}")
  endif()
endforeach()
# Keywords in English and in Chinese, for the menu's search.
foreach(key "Keywords=" "Keywords[zh_CN]=")
  string(FIND "${entry}" "${key}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks ${key}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
