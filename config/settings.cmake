# Build-time settings of the program. Nothing here is read at run time: every
# value ends up compiled into the executable.
set(VELTRANA_PRODUCT_NAME "Veltrana" CACHE STRING "Product name")
set(VELTRANA_VERSION "1.0.1" CACHE STRING "Application version")
set(VELTRANA_APP_ID "ar.com.veltrana.desktop" CACHE STRING "Application identifier (reverse domain)")
set(VELTRANA_SERVICE_ORIGIN "https://app.veltrana.com.ar" CACHE STRING "The service origin (https, no path, no trailing slash)")
set(VELTRANA_EXTRA_TRUSTED_CERT "" CACHE FILEPATH
  "Test and demo builds only: PEM of one extra server certificate trusted besides the built-in roots")
set(VELTRANA_HIDDEN_SLEEP_SECONDS "60" CACHE STRING
  "Seconds a window's page stays awake hidden in the tray before it is put to sleep (the test build shortens it)")
set(VELTRANA_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
  "Mozilla's list of trusted roots, embedded at build time")

if(NOT VELTRANA_SERVICE_ORIGIN MATCHES "^https://[a-z0-9.-]+(:[0-9]+)?$")
  message(FATAL_ERROR "VELTRANA_SERVICE_ORIGIN must be an https origin without a path: ${VELTRANA_SERVICE_ORIGIN}")
endif()
if(NOT VELTRANA_HIDDEN_SLEEP_SECONDS MATCHES "^[1-9][0-9]*$" OR VELTRANA_HIDDEN_SLEEP_SECONDS GREATER 86400)
  message(FATAL_ERROR "VELTRANA_HIDDEN_SLEEP_SECONDS must be whole seconds from 1 to 86400: ${VELTRANA_HIDDEN_SLEEP_SECONDS}")
endif()
string(REGEX REPLACE "^https://([^:/]+).*$" "\\1" VELTRANA_SERVICE_HOST "${VELTRANA_SERVICE_ORIGIN}")
