# What users install, beside the programs' own install rules: the licence, the
# AppStream metadata and the window's manual page on Linux; CPack's Debian
# package (scripts/package) and ZIP; the NSIS installer for Windows.
include(GNUInstallDirs)

set(KELVORA_MAINTAINER "the kelvora authors <kelvora@example.org>")
set(KELVORA_APP_ID io.github.kelvora.kelvora)
# The release's date: the configure time, or SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP KELVORA_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP KELVORA_RELEASE_MONTH "%B %Y" UTC)
string(TIMESTAMP KELVORA_RELEASE_TIME "%a, %d %b %Y 00:00:00 +0000" UTC)

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(generated_dir ${PROJECT_BINARY_DIR}/packaging)

set(CPACK_PACKAGE_NAME kelvora)
set(CPACK_PACKAGE_VENDOR "the kelvora authors")
set(CPACK_PACKAGE_CONTACT "${KELVORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "look up lessons of a video-tutorial site")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The ZIP: kelvora.exe and kelvora-cli.exe.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "kelvora-${PROJECT_VERSION}-windows-x86_64")

  # The installer, made by makensis from the two programs of this build.
  find_program(KELVORA_MAKENSIS makensis)
  if(KELVORA_MAKENSIS)
    set(setup ${PROJECT_BINARY_DIR}/kelvora-${PROJECT_VERSION}-windows-x86_64-setup.exe)
    add_custom_command(
      OUTPUT ${setup}
      COMMAND ${KELVORA_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DVERSION=${PROJECT_VERSION}
              -DWINDOW_EXE=$<TARGET_FILE:kelvora>
              -DCLI_EXE=$<TARGET_FILE:kelvora-cli> -DLICENSE_FILE=${PROJECT_SOURCE_DIR}/LICENSE
              -DOUTFILE=${setup} ${packaging_dir}/kelvora.nsi
      DEPENDS kelvora kelvora-cli ${packaging_dir}/kelvora.nsi ${PROJECT_SOURCE_DIR}/LICENSE
      COMMENT "Making the Windows installer"
      VERBATIM)
    add_custom_target(kelvora-installer DEPENDS ${setup})
  endif()
else()

  configure_file(${packaging_dir}/${KELVORA_APP_ID}.metainfo.xml.in ${generated_dir}/${KELVORA_APP_ID}.metainfo.xml
                 @ONLY)
  install(FILES ${generated_dir}/${KELVORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The window has no options, so its page is written by hand (the
  # companion's is generated from its --help).
  if(KELVORA_BUILD_GUI)
    configure_file(${packaging_dir}/kelvora.1.in ${generated_dir}/kelvora.1 @ONLY)
    add_custom_command(
      OUTPUT ${generated_dir}/kelvora.1.gz
      COMMAND gzip -9nkf ${generated_dir}/kelvora.1
      DEPENDS ${generated_dir}/kelvora.1
      VERBATIM)
    add_custom_target(kelvora-man ALL DEPENDS ${generated_dir}/kelvora.1.gz)
    install(FILES ${generated_dir}/kelvora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()

  # Shell completions of the companion, generated from its option table so
  # that they offer exactly the options it has, where bash-completion, zsh
  # and fish look for them.
  if(NOT CMAKE_CROSSCOMPILING)
    add_executable(kelvora-option-rows ${packaging_dir}/completions/option_rows.cpp)
    target_link_libraries(kelvora-option-rows PRIVATE kelvora_cli kelvora_options)
    set(completions_dir ${generated_dir}/completions)
    set(completions ${completions_dir}/kelvora-cli ${completions_dir}/_kelvora-cli
                    ${completions_dir}/kelvora-cli.fish)
    add_custom_command(
      OUTPUT ${completions}
      COMMAND ${packaging_dir}/completions/generate $<TARGET_FILE:kelvora-option-rows> ${completions_dir}
      DEPENDS kelvora-option-rows ${packaging_dir}/completions/generate
      COMMENT "Generating the shell completions of kelvora-cli"
      VERBATIM)
    add_custom_target(kelvora-completions ALL DEPENDS ${completions})
    install(FILES ${completions_dir}/kelvora-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
    install(FILES ${completions_dir}/_kelvora-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
    install(FILES ${completions_dir}/kelvora-cli.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  endif()

  # The Debian package: both programs, their manual pages, the desktop entry,
  # the icons and the AppStream metadata; the libraries it depends on are
  # computed by dpkg-shlibdeps from the programs, except libcurl, which the
  # programs open at run time (src/web/curl_library.cpp) and which is named
  # here: the package that provides that file (scripts/package checks it).
  configure_file(${packaging_dir}/changelog.in ${generated_dir}/changelog @ONLY)
  add_custom_command(
    OUTPUT ${generated_dir}/changelog.gz
    COMMAND gzip -9nkf ${generated_dir}/changelog
    DEPENDS ${generated_dir}/changelog
    VERBATIM)
  add_custom_target(kelvora-changelog ALL DEPENDS ${generated_dir}/changelog.gz)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.88)")
  # https needs the certificate authorities, which no library depends on;
  # every caption of the window is Chinese, which a plain system has no font
  # for. WenQuanYi Micro Hei is a 1.6 MB download that covers all of GBK, a
  # sans-serif face like the one the window names; a system that has Noto
  # Sans CJK (57 MB) already needs nothing more.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, fonts-wqy-microhei | fonts-noto-cjk")
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "kelvora finds the topic, lecturer and description of a lesson of one online
video-tutorial site from the address of its page, and the addresses of its
video and its screen recording, ready for a download manager. It downloads no
media itself.

The package holds the window (kelvora, Qt 6) and the command-line companion
kelvora-cli, which looks up whole batches of addresses and prints text or
JSON.")
  install(FILES ${packaging_dir}/copyright ${generated_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvora)
endif()

include(CPack)
