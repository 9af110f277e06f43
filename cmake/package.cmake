# The Debian package: `cpack -G DEB` in a build tree makes owlore_VERSION_ARCH.deb
# of everything `cmake --install` installs, under /usr (scripts/package.sh).

# The package carries the version the program shows, the one in version.txt.
file(READ ${CMAKE_SOURCE_DIR}/version.txt owlore_package_version)
string(STRIP "${owlore_package_version}" owlore_package_version)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME owlore)
set(CPACK_PACKAGE_VERSION ${owlore_package_version})
set(CPACK_PACKAGE_VENDOR "OwLore")
set(CPACK_PACKAGE_CONTACT "OwLore maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reads books aloud and turns them into audiobooks, offline")
set(CPACK_PACKAGE_DESCRIPTION "OwLore reads EPUB and plain-text books aloud with a speech synthesizer,
sentence by sentence, the current sentence highlighted, and remembers where
each book was left. It renders whole books into M4B audiobooks with title,
author, cover and chapter marks. Nothing uses the network.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link are found by dpkg-shlibdeps; what the
# program runs or reads without linking is named here. Without a sound
# player nothing can be heard; the rest serves one feature each: Japanese
# readings (MeCab's dictionary), the manual (xdg-open) and text covers in
# Chinese, Japanese and Korean.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "espeak-ng-data, pipewire-bin | pulseaudio-utils | alsa-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mecab-ipadic-utf8, xdg-utils, fonts-dejavu-core, fonts-noto-cjk")

include(CPack)
