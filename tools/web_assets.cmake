# The web UI as compiled into the program:
#   web/ (Vite) --npm run build--> <build>/web-dist --zelvio_asset_packer--> generated C++.
# Configuring installs web/node_modules when it is missing (tools/web_setup.cmake) or stops
# with what to do. Only ZELVIO_PLACEHOLDER_WEB=ON packs a small placeholder page instead, for
# work on the C++ side without Node.js; the program then says so on its page and in its log.

add_library(zelvio_asset_pack STATIC ${PROJECT_SOURCE_DIR}/tools/asset_pack.cpp)
target_include_directories(zelvio_asset_pack PUBLIC ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(zelvio_asset_pack PUBLIC PkgConfig::BROTLI PkgConfig::SODIUM)

add_executable(zelvio_asset_packer ${PROJECT_SOURCE_DIR}/tools/asset_packer.cpp)
target_link_libraries(zelvio_asset_packer PRIVATE zelvio_asset_pack)

# Redraws app-config/icons/ by hand: cmake --build <dir> --target zelvio_draw_icons, then run it.
add_executable(zelvio_draw_icons EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tools/draw_icons.cpp)
target_link_libraries(zelvio_draw_icons PRIVATE Qt6::Gui)

set(ZELVIO_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(ZELVIO_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist CACHE INTERNAL "The packed web build output")
set(web_stamp ${CMAKE_BINARY_DIR}/web-dist.stamp)
if(NOT ZELVIO_PLACEHOLDER_WEB)
  include(${PROJECT_SOURCE_DIR}/tools/web_setup.cmake)
  zelvio_prepare_web_build(${ZELVIO_WEB_DIR})
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS
    ${ZELVIO_WEB_DIR}/src/* ${ZELVIO_WEB_DIR}/public/* ${ZELVIO_WEB_DIR}/assets/*)
  list(APPEND web_sources ${ZELVIO_WEB_DIR}/index.html ${ZELVIO_WEB_DIR}/package.json)
  foreach(extra vite.config.js vite.config.mjs package-lock.json)
    if(EXISTS ${ZELVIO_WEB_DIR}/${extra})
      list(APPEND web_sources ${ZELVIO_WEB_DIR}/${extra})
    endif()
  endforeach()
  # The output goes to this build folder, so several build folders never share one dist.
  add_custom_command(OUTPUT ${web_stamp}
    COMMAND ${ZELVIO_NPM} run --silent build -- --outDir ${ZELVIO_WEB_DIST} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${web_stamp}
    WORKING_DIRECTORY ${ZELVIO_WEB_DIR}
    DEPENDS ${web_sources}
    COMMENT "Building the web UI"
    VERBATIM)
else()
  message(WARNING "ZELVIO_PLACEHOLDER_WEB is ON: the program shows a placeholder page, not the "
    "web UI. Configure with -DZELVIO_PLACEHOLDER_WEB=OFF for the real program.")
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/placeholder-web/*)
  add_custom_command(OUTPUT ${web_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZELVIO_WEB_DIST}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/tools/placeholder-web ${ZELVIO_WEB_DIST}
    COMMAND ${CMAKE_COMMAND} -E touch ${web_stamp}
    DEPENDS ${web_sources}
    COMMENT "Copying the placeholder web page"
    VERBATIM)
endif()

set(web_assets_cpp ${CMAKE_BINARY_DIR}/generated/web_assets.cpp)
add_custom_command(OUTPUT ${web_assets_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND zelvio_asset_packer ${ZELVIO_WEB_DIST} ${web_assets_cpp}
  DEPENDS ${web_stamp} zelvio_asset_packer
  COMMENT "Packing the web UI into the program"
  VERBATIM)

add_library(zelvio_web_assets STATIC ${web_assets_cpp})
target_include_directories(zelvio_web_assets PUBLIC ${PROJECT_SOURCE_DIR})
