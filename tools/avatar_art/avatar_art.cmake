# The built-in avatars, painted at build time by quokka-avatar-art into the build tree and compiled
# into the application library's resources. Included from src/CMakeLists.txt (the application needs
# them even when the tools are not built); the stand-in server serves the same folder.
add_executable(quokka-avatar-art ${PROJECT_SOURCE_DIR}/tools/avatar_art/avatar_art_main.cpp
                                 ${PROJECT_SOURCE_DIR}/src/models/builtin_avatar.cpp)
quokka_target_defaults(quokka-avatar-art)
target_include_directories(quokka-avatar-art PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quokka-avatar-art PRIVATE Qt6::Core Qt6::Gui)

# Cached so the stand-in server's folder sees it too.
set(QUOKKA_AVATAR_ART_DIR ${CMAKE_BINARY_DIR}/avatar-art CACHE INTERNAL "The painted built-in avatars")
set(QUOKKA_AVATAR_ART_QRC_CPP ${CMAKE_BINARY_DIR}/avatar-art/qrc_builtin_avatars.cpp)
# The painter rewrites only images whose bytes change; rcc runs again only after it ran.
add_custom_command(
  OUTPUT ${QUOKKA_AVATAR_ART_DIR}/builtin_avatars.stamp
  COMMAND quokka-avatar-art ${QUOKKA_AVATAR_ART_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${QUOKKA_AVATAR_ART_DIR}/builtin_avatars.stamp
  DEPENDS quokka-avatar-art
  COMMENT "Painting the built-in avatars")
add_custom_command(
  OUTPUT ${QUOKKA_AVATAR_ART_QRC_CPP}
  COMMAND Qt6::rcc --name builtin_avatars --no-compress -o ${QUOKKA_AVATAR_ART_QRC_CPP}
          ${QUOKKA_AVATAR_ART_DIR}/builtin_avatars.qrc
  DEPENDS ${QUOKKA_AVATAR_ART_DIR}/builtin_avatars.stamp
  COMMENT "Compiling the built-in avatars into resources")
set_source_files_properties(${QUOKKA_AVATAR_ART_QRC_CPP} PROPERTIES GENERATED ON SKIP_AUTOGEN ON)
add_custom_target(quokka_avatar_art DEPENDS ${QUOKKA_AVATAR_ART_DIR}/builtin_avatars.stamp)
