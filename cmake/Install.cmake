# The installed layout. The program keeps everything of its own in /opt/halopoint, which its
# self-update rewrites; what the desktop must find (the command, the menu entry, the icon, the entry
# started at login, the software centre's description, the credentials dialog's text, the manual)
# goes where the desktop looks for it. Staging: DESTDIR=<root> cmake --install <build>.
set(HP_OPT opt/halopoint)
set(HP_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(HP_GENERATED ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS halopoint RUNTIME DESTINATION ${HP_OPT}/bin)
install(TARGETS halopoint-updater RUNTIME DESTINATION ${HP_OPT}/updater/bin)
# The same tree the build mirrors into <build>/share, taken from the sources: nothing stale goes out.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION ${HP_OPT}/share
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(FILES ${HP_EFFECT_SHADERS} DESTINATION ${HP_OPT}/share/gl)

# /usr/bin/halopoint: an absolute link, as between two top-level folders. The program finds its
# resources from its real location (/proc/self/exe), so the link needs nothing else.
file(MAKE_DIRECTORY ${HP_GENERATED})
file(CREATE_LINK /${HP_OPT}/bin/halopoint ${HP_GENERATED}/halopoint SYMBOLIC)
install(FILES ${HP_GENERATED}/halopoint DESTINATION usr/bin)

install(FILES ${CMAKE_SOURCE_DIR}/resources/halopoint.desktop DESTINATION usr/share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/halopoint.svg DESTINATION usr/share/icons/hicolor/scalable/apps)
install(FILES ${HP_PACKAGING}/halopoint-autostart.desktop DESTINATION etc/xdg/autostart RENAME halopoint.desktop)
install(FILES ${HP_PACKAGING}/app.halopoint.updater.policy DESTINATION usr/share/polkit-1/actions)

# Texts that carry the version, and the compressed forms Debian expects (gzip -9n: no name or time
# inside, so the same sources give the same bytes).
string(TIMESTAMP HALOPOINT_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP HALOPOINT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${HP_PACKAGING}/app.halopoint.Halopoint.metainfo.xml ${HP_GENERATED}/app.halopoint.Halopoint.metainfo.xml @ONLY)
configure_file(${HP_PACKAGING}/halopoint.1 ${HP_GENERATED}/halopoint.1 @ONLY)
configure_file(${HP_PACKAGING}/changelog.in ${HP_GENERATED}/changelog @ONLY)
find_program(HP_GZIP gzip REQUIRED)
foreach(text halopoint.1 changelog)
  add_custom_command(OUTPUT ${HP_GENERATED}/${text}.gz
    COMMAND ${HP_GZIP} -9nc ${HP_GENERATED}/${text} > ${HP_GENERATED}/${text}.gz
    DEPENDS ${HP_GENERATED}/${text})
endforeach()
add_custom_target(hp_packaging_texts ALL DEPENDS ${HP_GENERATED}/halopoint.1.gz ${HP_GENERATED}/changelog.gz)
install(FILES ${HP_GENERATED}/app.halopoint.Halopoint.metainfo.xml DESTINATION usr/share/metainfo)
install(FILES ${HP_GENERATED}/halopoint.1.gz DESTINATION usr/share/man/man1)
install(FILES ${HP_GENERATED}/changelog.gz ${HP_PACKAGING}/copyright DESTINATION usr/share/doc/halopoint)
install(FILES ${HP_PACKAGING}/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME halopoint)

# Last: the manifest of what was installed into /opt/halopoint, which the self-update compares with
# what the update server offers.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
install(CODE "
  execute_process(COMMAND \"${Python3_EXECUTABLE}\" \"${CMAKE_SOURCE_DIR}/scripts/manifest.py\" installed
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${HP_OPT}\" \"${HALOPOINT_VERSION}\"
                  COMMAND_ERROR_IS_FATAL ANY)
")
