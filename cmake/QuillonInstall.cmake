# What `cmake --install` puts where, and the Debian package made from the
# same rules (`cpack -G DEB`). Under the prefix, /opt/quillon unless chosen
# otherwise:
#   bin/configure-dyn                 configure, under the name that makes it
#                                     edit the engine's file (etc/quillon-dyn.cfg)
#   lib/quillon_openssl_engine.so     the engine
#   etc/quillon-dyn.cfg               the engine's template, as configure-dyn
#                                     starts a new file (placeholder address)
#   etc/openssl.cnf                   the openssl.cnf section that loads the
#                                     engine from lib/
#   share/doc/quillon/                the READMEs
# and, outside it, QUILLON_OPENSSL_ENGINES_DIR/quillon.so: a link to the
# engine in the host OpenSSL's engines folder, where OpenSSL finds an engine
# by its id (`-engine quillon`, ENGINE_by_id). The two files under etc/ are
# the user's once written: an install never replaces one that is there, and
# the package marks them as configuration files, which dpkg keeps when they
# were changed.

# /opt/quillon is where the engine reads its file by default and configure-dyn
# writes it. A build folder configured before these rules (its cache file was
# there before this run) holds CMake's own default, /usr/local, in its cache:
# it moves once (the marker), so that an old build installs where a new one
# does; a prefix given on a new folder's first run stays. --prefix at install
# time always wins.
if(NOT DEFINED CACHE{QUILLON_INSTALL_PREFIX_SETTLED})
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT
     OR (DEFINED CACHE{CMAKE_CACHE_MAJOR_VERSION} AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
    set(CMAKE_INSTALL_PREFIX "/opt/quillon" CACHE PATH "Install prefix" FORCE)
  endif()
  set(QUILLON_INSTALL_PREFIX_SETTLED ON CACHE INTERNAL "CMAKE_INSTALL_PREFIX was given its default once")
endif()

# The host OpenSSL's engines folder, as its pkg-config file names it; else
# the folder OpenSSL 3 uses beside its library.
pkg_get_variable(_quillon_pkg_enginesdir libcrypto enginesdir)
if(NOT _quillon_pkg_enginesdir)
  get_filename_component(_quillon_libcrypto_dir "${OPENSSL_CRYPTO_LIBRARY}" DIRECTORY)
  set(_quillon_pkg_enginesdir "${_quillon_libcrypto_dir}/engines-3")
endif()
set(QUILLON_OPENSSL_ENGINES_DIR "${_quillon_pkg_enginesdir}" CACHE PATH
    "The host OpenSSL's engines folder, where the install puts quillon.so (a link to the engine)")
if(NOT IS_ABSOLUTE "${QUILLON_OPENSSL_ENGINES_DIR}")
  message(FATAL_ERROR "QUILLON_OPENSSL_ENGINES_DIR must be an absolute path, not '${QUILLON_OPENSSL_ENGINES_DIR}'")
endif()

# The engine's template as configure-dyn writes it when it starts a new file
# (src/configure writes it after each link of the program).
set(QUILLON_CONFIG_TEMPLATE "${PROJECT_BINARY_DIR}/install/quillon-dyn.cfg")

install(TARGETS quillon_openssl_engine LIBRARY DESTINATION lib)
install(PROGRAMS "$<TARGET_FILE:configure>" DESTINATION bin RENAME configure-dyn)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION share/doc/quillon)
install(FILES "${PROJECT_SOURCE_DIR}/src/engine/README.md" DESTINATION share/doc/quillon/engine)
install(FILES "${PROJECT_SOURCE_DIR}/src/configure/README.md" DESTINATION share/doc/quillon/configure)
# The link in the engines folder and the two files under etc/ need the prefix
# of the install itself (--prefix, or the package's), known only then.
install(CODE "set(QUILLON_INSTALL_ENGINES_DIR \"${QUILLON_OPENSSL_ENGINES_DIR}\")
set(QUILLON_INSTALL_CONFIG_TEMPLATE \"${QUILLON_CONFIG_TEMPLATE}\")
set(QUILLON_INSTALL_OPENSSL_CNF_IN \"${CMAKE_CURRENT_LIST_DIR}/openssl.cnf.in\")")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/QuillonInstallFiles.cmake")

# The Debian package: the same rules, installed under /opt/quillon into a
# staging folder (DESTDIR, so that the engines folder, an absolute path, lands
# in the package and not on this machine). Its dependencies are the ones
# dpkg-shlibdeps finds in the programs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Quillon developers <quillon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OpenSSL engine signing with keys held by a cluster of network HSMs")
set(CPACK_PACKAGE_DESCRIPTION "quillon_openssl_engine, an OpenSSL dynamic ENGINE (id quillon) that signs with RSA and EC keys held by a cluster of network HSMs, and configure-dyn, which writes its configuration file.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/opt/quillon")
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(QUILLON_DEB_CONFFILES "${PROJECT_BINARY_DIR}/install/conffiles")
file(CONFIGURE OUTPUT "${QUILLON_DEB_CONFFILES}"
     CONTENT "${CPACK_PACKAGING_INSTALL_PREFIX}/etc/openssl.cnf\n${CPACK_PACKAGING_INSTALL_PREFIX}/etc/quillon-dyn.cfg\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${QUILLON_DEB_CONFFILES}")
include(CPack)
