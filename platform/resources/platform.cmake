# The viewer applet archive is embedded in the program as the resource
# CLIENTJAR of type EXEFILE, the browser viewer's page as WATCHPAGE of type
# HTMLFILE (and its gzip-compressed copy as WATCHPAGEGZ): the assembler pulls
# the built files in with .incbin.
set(HALVORA_RESOURCES_ASM ${CMAKE_CURRENT_BINARY_DIR}/EmbeddedResources.S)
configure_file(${CMAKE_CURRENT_LIST_DIR}/EmbeddedResources.S.in ${HALVORA_RESOURCES_ASM} @ONLY)
set_source_files_properties(${HALVORA_RESOURCES_ASM} PROPERTIES OBJECT_DEPENDS "${HALVORA_CLIENT_JAR};${HALVORA_WATCH_PAGE};${HALVORA_WATCH_PAGE}.gz")
list(APPEND PLATFORM_SOURCES ${HALVORA_RESOURCES_ASM})
set(HALVORA_PLATFORM_DEPENDS ${HALVORA_PLATFORM_DEPENDS} client_jar watch_page)
