# The engine's Lua side: Lua 5.1 built as C++ (errors unwind C++ frames),
# tolua++ for the engine classes, and LuaSocket for the network module.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUA51 REQUIRED IMPORTED_TARGET lua5.1-c++)
pkg_get_variable(VELMORA_LUA_MODULE_DIR lua5.1 INSTALL_LMOD)
find_library(VELMORA_TOLUA_LIBRARY NAMES tolua++5.1 REQUIRED)
# Linked by file: their pkg-config entries would add the C build of Lua.
find_library(VELMORA_LUA_SOCKET_LIBRARY NAMES lua5.1-socket REQUIRED)
find_library(VELMORA_LUA_MIME_LIBRARY NAMES lua5.1-mime REQUIRED)

target_link_libraries(platform_engine
  PUBLIC PkgConfig::LUA51 ${VELMORA_TOLUA_LIBRARY}
  PRIVATE ${VELMORA_LUA_SOCKET_LIBRARY} ${VELMORA_LUA_MIME_LIBRARY})
target_compile_definitions(platform_engine PRIVATE VELMORA_LUA_MODULE_DIR="${VELMORA_LUA_MODULE_DIR}")
