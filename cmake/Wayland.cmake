# Wayland protocol bindings: client headers and glue code made by wayland-scanner from the interface
# descriptions, the stable and staging ones from Debian's wayland-protocols, the wlroots ones from
# protocols/ in this tree.
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(GTK_LAYER_SHELL REQUIRED IMPORTED_TARGET gtk-layer-shell-0)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_SCANNER)
  find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
endif()

set(HP_PROTOCOL_DIR ${CMAKE_BINARY_DIR}/protocols)
file(MAKE_DIRECTORY ${HP_PROTOCOL_DIR})
set(HP_PROTOCOL_SOURCES)
foreach(xml
    ${CMAKE_SOURCE_DIR}/protocols/wlr-virtual-pointer-unstable-v1.xml
    ${CMAKE_SOURCE_DIR}/protocols/wlr-screencopy-unstable-v1.xml
    ${WAYLAND_PROTOCOLS_DIR}/unstable/xdg-output/xdg-output-unstable-v1.xml)
  get_filename_component(name ${xml} NAME_WE)
  add_custom_command(
    OUTPUT ${HP_PROTOCOL_DIR}/${name}-client-protocol.h ${HP_PROTOCOL_DIR}/${name}-protocol.c
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${HP_PROTOCOL_DIR}/${name}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${HP_PROTOCOL_DIR}/${name}-protocol.c
    DEPENDS ${xml}
    COMMENT "Generating the ${name} protocol binding")
  list(APPEND HP_PROTOCOL_SOURCES ${HP_PROTOCOL_DIR}/${name}-protocol.c ${HP_PROTOCOL_DIR}/${name}-client-protocol.h)
endforeach()
add_library(hp_wayland_protocols STATIC ${HP_PROTOCOL_SOURCES})
target_include_directories(hp_wayland_protocols PUBLIC ${HP_PROTOCOL_DIR})
target_link_libraries(hp_wayland_protocols PUBLIC PkgConfig::WAYLAND_CLIENT)
