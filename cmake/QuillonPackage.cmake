# The Debian package (cpack -G DEB in a build tree): the install tree under /usr, with its
# library dependencies found by dpkg-shlibdeps. scripts/package-deb builds it and checks it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon-host)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Brenvik)
set(CPACK_PACKAGE_CONTACT "Quillon maintainers <quillon@brenvik.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share one window of this computer with a paired phone")
# CPack puts the summary on the synopsis line and indents the long text itself.
set(CPACK_PACKAGE_DESCRIPTION "Quillon Host lets a paired phone or tablet see and operate one window of this
X11 desktop. It lists the shareable windows, streams the chosen one as H.264
with its application's sound as Opus, and posts the viewer's input into that
window. The computer is admitted to the user's account by a QR pairing.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Sign-in opens the browser through xdg-open; the keys live in the Secret Service and the sound
# comes from a PulseAudio server (PipeWire's will do).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager | keepassxc, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE OFF)
# Only the application: no test, benchmark or build-helper component.
set(CPACK_COMPONENTS_ALL Unspecified)

# Debian's documentation files: the copyright notice, the changelog and the manual page, the
# last two compressed as policy wants (gzip -9n, so the package is reproducible).
set(quillon_doc_dir ${CMAKE_BINARY_DIR}/package-doc)
set(quillon_doc_outputs)
foreach(doc changelog quillon-host.1)
  add_custom_command(
    OUTPUT ${quillon_doc_dir}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${quillon_doc_dir}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/package/${doc} > ${quillon_doc_dir}/${doc}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/package/${doc}
    VERBATIM)
  list(APPEND quillon_doc_outputs ${quillon_doc_dir}/${doc}.gz)
endforeach()
add_custom_target(quillon_package_doc ALL DEPENDS ${quillon_doc_outputs})
install(FILES ${PROJECT_SOURCE_DIR}/resources/package/copyright ${quillon_doc_dir}/changelog.gz
        DESTINATION share/doc/quillon-host)
install(FILES ${quillon_doc_dir}/quillon-host.1.gz DESTINATION share/man/man1)

include(CPack)
