# Build settings of the self-update: where the manifest is, and the key updates are signed with.
# The key's secret half is kept by the maker, never in this repository.
set(ZELVIO_UPDATER_ENDPOINT "https://www.example.com/downloads/zelvio/latest.json"
    CACHE STRING "HTTPS address of the update manifest")
set(ZELVIO_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDI5NDY3M0RCRUUzRDQwRUYKUldUdlFEM3UyM05HS1huUlc3WVNRaFlvaC9iaURaNzlnVUtwQ2VpQS9mNzBlNUdtT1NXWnN2SHUK"
    CACHE STRING "Base64 of the minisign public-key file that updates are signed with")
# The same key as written before, when its comment line lacked the colon after "public key":
# build folders configured then get the file form above.
if(ZELVIO_UPDATER_PUBKEY STREQUAL
   "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjk0NjczREJFRTNENDBFRgpSV1R2UUQzdTIzTkdLWG5SVzdZU1FoWW9oL2JpRFo3OWdVS3BDZWlBL2Y3MGU1R21PU1dac3ZIdQo=")
  set_property(CACHE ZELVIO_UPDATER_PUBKEY PROPERTY VALUE
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDI5NDY3M0RCRUUzRDQwRUYKUldUdlFEM3UyM05HS1huUlc3WVNRaFlvaC9iaURaNzlnVUtwQ2VpQS9mNzBlNUdtT1NXWnN2SHUK")
endif()

if(NOT ZELVIO_UPDATER_ENDPOINT MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/downloads/zelvio/latest\\.json$")
  message(FATAL_ERROR "ZELVIO_UPDATER_ENDPOINT must be an https:// address with the path "
                      "/downloads/zelvio/latest.json, got `${ZELVIO_UPDATER_ENDPOINT}`")
endif()
string(LENGTH "${ZELVIO_UPDATER_PUBKEY}" zelvio_pubkey_length)
if(NOT ZELVIO_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$" OR NOT zelvio_pubkey_length EQUAL 152)
  message(FATAL_ERROR "ZELVIO_UPDATER_PUBKEY must be the 152-character Base64 text of a "
                      "minisign public-key file")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/updater_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/app-config/updater_settings.h @ONLY)
