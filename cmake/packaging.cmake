# Install rules for what goes with the binary, and the Debian package.
#
#   cmake --install build --prefix /opt/ddns-sync
#       <prefix>/ddns-sync, config.example.json, README.md,
#       <prefix>/lib/systemd/system/ddns-sync.{service,timer}  (DDNS_SYSTEMD_UNIT_DIR)
#       <prefix>/lib/sysusers.d/ddns-sync.conf                 (DDNS_SYSUSERS_DIR)
#   (cd build && cpack -G DEB)
#       ddns-sync_<version>_<arch>.deb: the binary, example config and README in
#       /opt/ddns-sync, the units in /lib/systemd/system, the account in
#       /usr/lib/sysusers.d; its postinst creates the account and the state file.
#
# The install rule of the binary itself (DESTINATION ".") is in the top-level file.
# The service unit names /opt/ddns-sync; it is written at install time with the
# prefix then in force, so another --prefix gives a unit that points there.
include_guard(GLOBAL)

if(NOT PROJECT_VERSION)
  message(FATAL_ERROR "cmake/packaging.cmake needs project() with a VERSION before it")
endif()

get_filename_component(DDNS_REPO_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(DDNS_SYSTEMD_DIR "${DDNS_REPO_DIR}/contrib/systemd")
set(DDNS_DEBIAN_DIR "${DDNS_REPO_DIR}/contrib/debian")

set(DDNS_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where cmake --install puts the systemd units (a relative path is under the install prefix)")
set(DDNS_SYSUSERS_DIR "lib/sysusers.d" CACHE STRING
    "Where cmake --install puts the sysusers.d file (a relative path is under the install prefix)")

install(FILES "${DDNS_REPO_DIR}/config.example.json" "${DDNS_REPO_DIR}/README.md" DESTINATION .)

# Installs the units and the sysusers.d file into the given directories, as
# `component`. The unit's paths follow the install prefix of the moment.
function(ddns_install_systemd component unit_dir sysusers_dir)
  set(extra ${ARGN})
  if(IS_ABSOLUTE "${unit_dir}")
    set(unit_dir_at "${unit_dir}")
  else()
    set(unit_dir_at "\${CMAKE_INSTALL_PREFIX}/${unit_dir}")
  endif()
  set(staged "${CMAKE_BINARY_DIR}/ddns-systemd/${component}/ddns-sync.service")
  install(CODE "
    file(READ \"${DDNS_SYSTEMD_DIR}/ddns-sync.service\" _ddns_unit)
    string(REGEX REPLACE \"/+$\" \"\" _ddns_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    string(REPLACE \"/opt/ddns-sync\" \"\${_ddns_prefix}\" _ddns_unit \"\${_ddns_unit}\")
    file(WRITE \"${staged}\" \"\${_ddns_unit}\")
    file(INSTALL DESTINATION \"${unit_dir_at}\" TYPE FILE FILES \"${staged}\")
    " COMPONENT ${component} ${extra})
  install(FILES "${DDNS_SYSTEMD_DIR}/ddns-sync.timer" DESTINATION "${unit_dir}"
          COMPONENT ${component} ${extra})
  install(FILES "${DDNS_SYSTEMD_DIR}/ddns-sync.sysusers" DESTINATION "${sysusers_dir}"
          RENAME ddns-sync.conf COMPONENT ${component} ${extra})
endfunction()

# For cmake --install: beside the binary, under the prefix, unless configured otherwise.
ddns_install_systemd(systemd "${DDNS_SYSTEMD_UNIT_DIR}" "${DDNS_SYSUSERS_DIR}")
# For the package only: where Debian's systemd reads them.
ddns_install_systemd(deb-systemd /lib/systemd/system /usr/lib/sysusers.d EXCLUDE_FROM_ALL)

# --- the Debian package -----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ddns-sync)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "ddns-sync developers")
set(CPACK_PACKAGE_CONTACT "ddns-sync developers <dev@ddns-sync.local>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "keeps a host's A and AAAA records at Alibaba Cloud DNS at its public addresses")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "ddns-sync looks up the machine's public IPv4 and IPv6 addresses through HTTP"
    "address-lookup services and, when one has changed, updates the A or AAAA record"
    "of one host name in a zone hosted at Alibaba Cloud DNS. Its settings"
    "(config.json) and its state (database.json) lie beside the executable in"
    "/opt/ddns-sync. A systemd timer that runs it every five minutes comes with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/ddns-sync)
set(CPACK_STRIP_FILES ON)

# One package from two components: the default one (the binary and the files
# beside it) and the units in the system's directories.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified deb-systemd)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
if(DDNS_SMALL_BUILD)
  # Only the C library is shared: dpkg-shlibdeps names the version it needs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libssl3")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${DDNS_DEBIAN_DIR}/postinst;${DDNS_DEBIAN_DIR}/prerm;${DDNS_DEBIAN_DIR}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# A source package (make package_source) leaves out the repository and build trees.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/_CPack_Packages/")

include(CPack)
