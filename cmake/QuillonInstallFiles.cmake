# Run by `cmake --install` (and by cpack) after the files of QuillonInstall.cmake,
# with QUILLON_INSTALL_ENGINES_DIR, QUILLON_INSTALL_CONFIG_TEMPLATE and
# QUILLON_INSTALL_OPENSSL_CNF_IN set. CMAKE_INSTALL_PREFIX is the install's own
# (--prefix, or the package's), and everything is written under DESTDIR.
set(_quillon_root "$ENV{DESTDIR}")
set(_quillon_prefix "${CMAKE_INSTALL_PREFIX}")

# quillon.so in the engines folder: a relative link, which resolves inside a
# DESTDIR tree as it does once installed.
set(_quillon_engine "${_quillon_prefix}/lib/quillon_openssl_engine.so")
set(_quillon_link "${QUILLON_INSTALL_ENGINES_DIR}/quillon.so")
file(RELATIVE_PATH _quillon_target "${QUILLON_INSTALL_ENGINES_DIR}" "${_quillon_engine}")
message(STATUS "Installing: ${_quillon_root}${_quillon_link} -> ${_quillon_target}")
file(MAKE_DIRECTORY "${_quillon_root}${QUILLON_INSTALL_ENGINES_DIR}")
file(CREATE_LINK "${_quillon_target}" "${_quillon_root}${_quillon_link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_quillon_root}${_quillon_link}")

# The files under etc/ are the user's once there: a new install leaves them
# as they are.
function(quillon_install_config_file name text)
  set(path "${_quillon_root}${_quillon_prefix}/etc/${name}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Keeping: ${path} (already there; not replaced)")
    return()
  endif()
  message(STATUS "Installing: ${path}")
  file(WRITE "${path}" "${text}")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} "${path}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${_quillon_root}${_quillon_prefix}/etc")
set(QUILLON_PREFIX "${_quillon_prefix}")
file(READ "${QUILLON_INSTALL_OPENSSL_CNF_IN}" _quillon_cnf)
string(CONFIGURE "${_quillon_cnf}" _quillon_cnf @ONLY)
quillon_install_config_file(openssl.cnf "${_quillon_cnf}")
if(NOT EXISTS "${QUILLON_INSTALL_CONFIG_TEMPLATE}")
  message(FATAL_ERROR "${QUILLON_INSTALL_CONFIG_TEMPLATE} is missing: build the configure target first")
endif()
file(READ "${QUILLON_INSTALL_CONFIG_TEMPLATE}" _quillon_template)
quillon_install_config_file(quillon-dyn.cfg "${_quillon_template}")
