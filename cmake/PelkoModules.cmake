# One static library per layer; dependencies point one way:
#   util <- platform <- store <- transfer
#   util <- engine (core types) <- ssh <- sftp <- session;  engine <- xfer (engine/transfer) <- session
#   platform <- update;  everything but the window <- commands
# scripts/check-layers (the ctest "layers") holds the same list for #include lines.
# Sources are picked up by glob (non-recursive per folder), so adding a .cpp needs no edit here.

set(PELKO_MODULES "")

function(pelko_module name)
  cmake_parse_arguments(M "" "" "DIRS;DEPS" ${ARGN})
  set(srcs "")
  foreach(d ${M_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    message(FATAL_ERROR "layer ${name} has no sources in ${M_DIRS}")
  endif()
  add_library(pelko_${name} STATIC ${srcs})
  target_include_directories(pelko_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(pelko_${name} PUBLIC ${M_DEPS})
  if(PELKO_CHECK_LOCKS)
    target_compile_options(pelko_${name} PRIVATE -Wthread-safety -Werror)
  endif()
  set(PELKO_MODULES ${PELKO_MODULES} pelko_${name} PARENT_SCOPE)
endfunction()

pelko_module(util     DIRS src/util
                      DEPS nlohmann_json::nlohmann_json ICU::uc ICU::i18n ICU::data Threads::Threads)
# The version number lives only in the project() call; util/version.h carries it to the code.
target_compile_definitions(pelko_util PUBLIC PELKO_VERSION="${PROJECT_VERSION}")
pelko_module(platform DIRS src/platform
                      DEPS pelko_util OpenSSL::Crypto)
pelko_module(store    DIRS src/store
                      DEPS pelko_platform pelko_util)
pelko_module(transfer DIRS src/store/transfer
                      DEPS pelko_store ZLIB::ZLIB)
pelko_module(engine   DIRS src/engine
                      DEPS pelko_util)
pelko_module(ssh      DIRS src/engine/ssh
                      DEPS pelko_engine PkgConfig::LIBSSH OpenSSL::Crypto)
pelko_module(sftp     DIRS src/engine/sftp
                      DEPS pelko_ssh pelko_engine)
pelko_module(xfer     DIRS src/engine/transfer
                      DEPS pelko_engine)
pelko_module(session  DIRS src/engine/session
                      DEPS pelko_xfer pelko_sftp pelko_ssh pelko_engine)
pelko_module(update   DIRS src/update
                      DEPS pelko_platform pelko_util CURL::libcurl OpenSSL::Crypto)
pelko_module(commands DIRS src/commands
                      DEPS pelko_transfer pelko_session pelko_update pelko_store)
