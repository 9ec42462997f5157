# Every target of ours links this: warnings on, and none may be left.
option(GPSCLOCK_WERROR "Treat warnings as errors (./test.sh turns it on)" OFF)
add_library(gpsclock_warnings INTERFACE)
target_compile_options(gpsclock_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(GPSCLOCK_WERROR)
  target_compile_options(gpsclock_warnings INTERFACE -Werror)
endif()
