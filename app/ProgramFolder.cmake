# Languages, skins and the operator's guide: the plain look-up code
# (halvora_texts, no window toolkit), its Qt side (halvora_texts_qt), and the
# program folder the build lays out beside the built halvora:
#   Languages/*.lng, Skins/*.ini and *.skn, HELP/*.html with its pictures.
find_package(ZLIB REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(halvora_texts STATIC
  LanguageFile.cpp
  WindowKeys.cpp
  SkinFile.cpp
  BuiltinSkin.cpp)
target_link_libraries(halvora_texts PUBLIC halvora_platform ZLIB::ZLIB)

add_library(halvora_texts_qt STATIC
  SkinApplier.cpp
  WindowTranslator.cpp)
target_link_libraries(halvora_texts_qt PUBLIC halvora_texts Qt6::Widgets)
# The built-in skin's pictures, inside the program.
qt_add_resources(halvora_texts_qt halvora_skin_pictures
  PREFIX /halvora
  BASE ${CMAKE_CURRENT_SOURCE_DIR}/Skins
  FILES ${CMAKE_CURRENT_SOURCE_DIR}/Skins/tick-white.png)

add_executable(halvora_skinpack SkinPack.cpp)
target_link_libraries(halvora_skinpack PRIVATE halvora_texts)
set_target_properties(halvora_skinpack PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

set(HALVORA_PROGRAM_FOLDER ${CMAKE_BINARY_DIR})
set(program_folder_files "")

function(halvora_copy_to_program_folder source subfolder)
  get_filename_component(name ${source} NAME)
  set(target_file ${HALVORA_PROGRAM_FOLDER}/${subfolder}/${name})
  add_custom_command(OUTPUT ${target_file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HALVORA_PROGRAM_FOLDER}/${subfolder}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${target_file}
    DEPENDS ${source}
    VERBATIM)
  set(program_folder_files ${program_folder_files} ${target_file} PARENT_SCOPE)
endfunction()

file(GLOB language_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Languages/*.lng)
foreach(f ${language_files})
  halvora_copy_to_program_folder(${f} Languages)
endforeach()

file(GLOB help_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/HELP/*
  ${CMAKE_SOURCE_DIR}/docs/screenshots/*.png)
foreach(f ${help_files})
  halvora_copy_to_program_folder(${f} HELP)
endforeach()

# Pictures the skins use (url(...) beside the skin file).
file(GLOB skin_pictures CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Skins/*.png)
foreach(f ${skin_pictures})
  halvora_copy_to_program_folder(${f} Skins)
endforeach()

file(GLOB skin_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Skins/*.ini)
foreach(f ${skin_files})
  halvora_copy_to_program_folder(${f} Skins)
  get_filename_component(stem ${f} NAME_WE)
  set(packed ${HALVORA_PROGRAM_FOLDER}/Skins/${stem}.skn)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${HALVORA_PROGRAM_FOLDER}/Skins
    COMMAND halvora_skinpack ${f} ${packed}
    DEPENDS ${f} halvora_skinpack
    VERBATIM)
  list(APPEND program_folder_files ${packed})
endforeach()

add_custom_target(halvora_program_folder ALL DEPENDS ${program_folder_files})

# Installed, the same files go to share/halvora, where the program finds them
# when the program folder has none of its own.
include(GNUInstallDirs)
set(halvora_data ${CMAKE_INSTALL_DATADIR}/halvora)
install(FILES ${language_files} DESTINATION ${halvora_data}/Languages)
install(FILES ${help_files} DESTINATION ${halvora_data}/HELP)
set(packed_skins "")
foreach(f ${skin_files})
  get_filename_component(stem ${f} NAME_WE)
  list(APPEND packed_skins ${HALVORA_PROGRAM_FOLDER}/Skins/${stem}.skn)
endforeach()
install(FILES ${skin_files} ${packed_skins} ${skin_pictures} DESTINATION ${halvora_data}/Skins)
