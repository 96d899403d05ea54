# Registers the consumer check: the library as an outside program sees it
# once installed. The consumers are built with the build's sanitizer flags,
# since a sanitized library only loads into a sanitized program.
set(DENDREL_CONSUMER_FLAGS "")
if(DENDREL_SANITIZE)
  set(DENDREL_CONSUMER_FLAGS "-fsanitize=address,undefined -fno-omit-frame-pointer")
elseif(DENDREL_TSAN)
  set(DENDREL_CONSUMER_FLAGS "-fsanitize=thread")
endif()
add_test(NAME consumer_install
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check.sh ${PROJECT_BINARY_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/consumer-scratch ${CMAKE_C_COMPILER}
          ${CMAKE_CXX_COMPILER} "${CMAKE_GENERATOR}" "${DENDREL_CONSUMER_FLAGS}")
set_tests_properties(consumer_install PROPERTIES TIMEOUT 300)
