# Where an installed program finds the languages, skins and guides it ships
# (share/halvora under the install prefix), when neither the program folder
# nor the executable's folder has them.
include(GNUInstallDirs)
file(RELATIVE_PATH halvora_data_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/halvora)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/ProgramFolder.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "HALVORA_DATA_DIR=\"${CMAKE_INSTALL_FULL_DATADIR}/halvora\""
                      "HALVORA_DATA_DIR_FROM_BIN=\"${halvora_data_from_bin}\"")
