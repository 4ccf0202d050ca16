# Install rules for everything that goes with the binary: the systemd units, the
# service account, the man page and the documentation. The Debian package
# (debian/) is built from these same rules.
#
#   cmake --install build --prefix /usr/local
#       <prefix>/bin/ddns-sync                                     (top-level file)
#       <prefix>/share/man/man8/ddns-sync.8                        (DDNS_INSTALL_MAN)
#       <prefix>/share/doc/ddns-sync/README.md, config.example.json
#       <prefix>/lib/systemd/system/ddns-sync@.service, ddns-sync@.timer,
#               ddns-sync-verify@.service, ddns-sync-verify@.timer (DDNS_SYSTEMD_UNIT_DIR)
#       <prefix>/lib/sysusers.d/ddns-sync.conf                     (DDNS_SYSUSERS_DIR)
#
# The units name the binary and the configuration directory. They are written at
# install time with the prefix then in force, so another --prefix gives units that
# point there: the binary in <prefix>/bin, the hosts' settings in <sysconfdir>/ddns-sync,
# where <sysconfdir> is /etc for the prefix /usr, /etc/<prefix> for a prefix under /opt,
# and <prefix>/etc otherwise (or CMAKE_INSTALL_SYSCONFDIR when that is absolute).
# The state is always in /var/lib/ddns-sync, where systemd's StateDirectory= puts it.
include_guard(GLOBAL)

if(NOT PROJECT_VERSION)
  message(FATAL_ERROR "cmake/packaging.cmake needs project() with a VERSION before it")
endif()
include(GNUInstallDirs)

get_filename_component(DDNS_REPO_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(DDNS_SYSTEMD_DIR "${DDNS_REPO_DIR}/contrib/systemd")

set(DDNS_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where cmake --install puts the systemd units (a relative path is under the install prefix)")
set(DDNS_SYSUSERS_DIR "lib/sysusers.d" CACHE STRING
    "Where cmake --install puts the sysusers.d file (relative: under the prefix; empty: not installed)")
option(DDNS_INSTALL_MAN "Install the man page ddns-sync(8) with cmake --install" ON)

install(FILES "${DDNS_REPO_DIR}/config.example.json" "${DDNS_REPO_DIR}/README.md"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# --- the man page, made by scdoc from doc/ddns-sync.8.scd with the project's version ---
find_program(DDNS_SCDOC scdoc)
if(NOT DDNS_SCDOC)
  message(FATAL_ERROR "scdoc not found: it makes the man page (Debian package scdoc; scripts/deps.sh, run as root, installs it)")
endif()
configure_file("${DDNS_REPO_DIR}/doc/ddns-sync.8.scd" "${CMAKE_BINARY_DIR}/doc/ddns-sync.8.scd" @ONLY)
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/ddns-sync.8"
  COMMAND sh -c "\"$0\" <\"$1\" >\"$2\"" "${DDNS_SCDOC}" "${CMAKE_BINARY_DIR}/doc/ddns-sync.8.scd"
          "${CMAKE_BINARY_DIR}/ddns-sync.8"
  DEPENDS "${CMAKE_BINARY_DIR}/doc/ddns-sync.8.scd"
  COMMENT "Making the man page ddns-sync.8"
  VERBATIM)
add_custom_target(ddns-man-page ALL DEPENDS "${CMAKE_BINARY_DIR}/ddns-sync.8")
if(DDNS_INSTALL_MAN)
  install(FILES "${CMAKE_BINARY_DIR}/ddns-sync.8" DESTINATION "${CMAKE_INSTALL_MANDIR}/man8")
endif()

# --- the systemd units ---------------------------------------------------------------
if(IS_ABSOLUTE "${DDNS_SYSTEMD_UNIT_DIR}")
  set(DDNS_UNIT_DIR_AT "${DDNS_SYSTEMD_UNIT_DIR}")
else()
  set(DDNS_UNIT_DIR_AT "\${CMAKE_INSTALL_PREFIX}/${DDNS_SYSTEMD_UNIT_DIR}")
endif()
set(DDNS_UNIT_STAGE "${CMAKE_BINARY_DIR}/ddns-systemd")
# Both services come from one source, so that their sandbox cannot drift apart.
install(CODE "
  string(REGEX REPLACE \"/+$\" \"\" _ddns_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(_ddns_etc \"${CMAKE_INSTALL_SYSCONFDIR}\")
  if(NOT IS_ABSOLUTE \"\${_ddns_etc}\")
    if(_ddns_prefix STREQUAL \"/usr\" OR _ddns_prefix STREQUAL \"\")
      set(_ddns_etc /etc)
    elseif(_ddns_prefix MATCHES \"^/opt/\")
      set(_ddns_etc \"/etc\${_ddns_prefix}\")
    else()
      set(_ddns_etc \"\${_ddns_prefix}/\${_ddns_etc}\")
    endif()
  endif()
  set(DDNS_BINDIR \"\${_ddns_prefix}/${CMAKE_INSTALL_BINDIR}\")
  set(DDNS_SYSCONFDIR \"\${_ddns_etc}\")
  foreach(_ddns_mode run verify)
    if(_ddns_mode STREQUAL run)
      set(_ddns_name ddns-sync@.service)
      set(DDNS_UNIT_SUMMARY \"point the DNS records at the public addresses\")
      set(DDNS_UNIT_TIMER \"ddns-sync@NAME.timer\")
      set(DDNS_UNIT_NAME \"ddns-sync@NAME.service\")
      set(DDNS_UNIT_TEMPLATE \"ddns-sync@.service\")
      set(DDNS_UNIT_OPTIONS \"\")
    else()
      set(_ddns_name ddns-sync-verify@.service)
      set(DDNS_UNIT_SUMMARY \"confirm the DNS records at the service\")
      set(DDNS_UNIT_TIMER \"ddns-sync-verify@NAME.timer\")
      set(DDNS_UNIT_NAME \"ddns-sync-verify@NAME.service\")
      set(DDNS_UNIT_TEMPLATE \"ddns-sync-verify@.service\")
      set(DDNS_UNIT_OPTIONS \" --verify\")
    endif()
    configure_file(\"${DDNS_SYSTEMD_DIR}/ddns-sync@.service.in\" \"${DDNS_UNIT_STAGE}/\${_ddns_name}\" @ONLY)
    file(INSTALL DESTINATION \"${DDNS_UNIT_DIR_AT}\" TYPE FILE FILES \"${DDNS_UNIT_STAGE}/\${_ddns_name}\")
  endforeach()
  ")
install(FILES "${DDNS_SYSTEMD_DIR}/ddns-sync@.timer" "${DDNS_SYSTEMD_DIR}/ddns-sync-verify@.timer"
        DESTINATION "${DDNS_SYSTEMD_UNIT_DIR}")
if(NOT DDNS_SYSUSERS_DIR STREQUAL "")
  install(FILES "${DDNS_SYSTEMD_DIR}/ddns-sync.sysusers" DESTINATION "${DDNS_SYSUSERS_DIR}"
          RENAME ddns-sync.conf)
endif()
