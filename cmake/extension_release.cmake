# The extension's release files under "/downloads/" of the embedded assets, written at build time
# from extension/ by extension/tools/release.mjs (nothing generated is committed). Sets
# NORVAK_RELEASE_ASSET_ARGS (/served/path=/file pairs) and NORVAK_RELEASE_ASSET_DEPS.
find_program(NORVAK_NODE NAMES node nodejs REQUIRED)
set(_extension_dir ${CMAKE_SOURCE_DIR}/extension)
file(READ ${_extension_dir}/manifest.json _manifest)
string(JSON _version GET "${_manifest}" version)
set(_release_dir ${CMAKE_BINARY_DIR}/extension-release)
set(_package norvak-uyap-bridge-v${_version}.zip)
set(_release_files ${_package} ${_package}.sha256 norvak-uyap-bridge-latest.zip norvak-uyap-bridge-latest.zip.sha256
                   norvak-uyap-bridge-release.json)
file(GLOB_RECURSE _extension_sources CONFIGURE_DEPENDS
     ${_extension_dir}/manifest.json ${_extension_dir}/background/* ${_extension_dir}/content/*
     ${_extension_dir}/popup/* ${_extension_dir}/tools/*.mjs)
set(_outputs)
foreach(name ${_release_files})
  list(APPEND _outputs ${_release_dir}/${name})
endforeach()
add_custom_command(
  OUTPUT ${_outputs}
  COMMAND ${NORVAK_NODE} ${_extension_dir}/tools/release.mjs --out ${_release_dir}
  DEPENDS ${_extension_sources}
  COMMENT "Packaging the UYAP Bridge extension ${_version}"
  VERBATIM)
set(NORVAK_RELEASE_ASSET_ARGS)
foreach(name ${_release_files})
  list(APPEND NORVAK_RELEASE_ASSET_ARGS "/downloads/${name}=${_release_dir}/${name}")
endforeach()
set(NORVAK_RELEASE_ASSET_DEPS ${_outputs})
