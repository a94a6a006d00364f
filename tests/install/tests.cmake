# The install set read back by its validators (launcher, metainfo, icons,
# manual page) from a temporary prefix.
add_test(NAME install_set
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check-install-set.sh ${CMAKE_BINARY_DIR} ${VELTRANA_APP_ID})
